# Documentation, installation and packaging. Included at the end of the top
# CMakeLists.txt, once every target exists.

# The man page: plain man(7) source with the version filled in.
set(TAVO_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/make-storage.1)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/make-storage.1.in ${TAVO_MAN_PAGE} @ONLY)

set(TAVO_BASH_COMPLETION ${CMAKE_CURRENT_SOURCE_DIR}/packaging/make-storage.bash-completion)

if(TARGET test_command_docs)
  target_compile_definitions(test_command_docs PRIVATE
    MAN_PAGE="${TAVO_MAN_PAGE}" BASH_COMPLETION="${TAVO_BASH_COMPLETION}")
endif()
