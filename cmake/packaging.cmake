# Documentation, installation and packaging. Included at the end of the top
# CMakeLists.txt, once every target exists.
#
#   install.cmake         the install rules (cmake --install)
#   debian-package.cmake  the Debian packages (cpack -G DEB)

# A host project that adds this tree as a subdirectory decides itself what
# it installs and packages.
option(TAVO_INSTALL "Install the library, the tool and their files" ${PROJECT_IS_TOP_LEVEL})

set(TAVO_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

# --------------------------------------------------------------- man page

# Plain man(7) source with the version filled in; installed compressed, as
# man pages are on Debian.
set(TAVO_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/make-storage.1)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/make-storage.1.in ${TAVO_MAN_PAGE} @ONLY)

# gzip -n: no name or time stamp in the header, so the result is the same on
# every build.
function(tavo_gzip_file src dst)
  execute_process(COMMAND gzip -9nc ${src} OUTPUT_FILE ${dst} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${src} failed")
  endif()
endfunction()
tavo_gzip_file(${TAVO_MAN_PAGE} ${TAVO_MAN_PAGE}.gz)

set(TAVO_BASH_COMPLETION ${TAVO_PACKAGING_DIR}/make-storage.bash-completion)

# ----------------------------------------------------------- the libraries

# The static library: the same position-independent objects as the shared
# one, named like it. Its dependencies are recorded by their Debian library
# names for the installed CMake package (pkg-config says the same).
add_library(tavo-storage-static STATIC $<TARGET_OBJECTS:tavo_storage_objects>)
set_target_properties(tavo-storage-static PROPERTIES
  OUTPUT_NAME tavo-storage
  EXPORT_NAME storage-static
  LINKER_LANGUAGE CXX
  POSITION_INDEPENDENT_CODE ON)
target_include_directories(tavo-storage-static PUBLIC
  $<BUILD_INTERFACE:${TAVO_DIR}/include>
  $<INSTALL_INTERFACE:include>)
# A C host links it with the C driver: the C++ runtime is named too.
target_link_libraries(tavo-storage-static
  PRIVATE "$<BUILD_INTERFACE:${TAVO_CORE_DEPENDENCIES}>"
  INTERFACE "$<INSTALL_INTERFACE:pcre;hs;crypto>" stdc++ m)
add_library(tavo::storage-static ALIAS tavo-storage-static)
set_target_properties(tavo-storage PROPERTIES EXPORT_NAME storage)

if(TAVO_INSTALL)
  # The packaging first: it chooses how an install strips.
  if(PROJECT_IS_TOP_LEVEL)
    include(${CMAKE_CURRENT_LIST_DIR}/debian-package.cmake)
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/install.cmake)
endif()

# -------------------------------------------------------------------- tests

if(TARGET test_command_docs)
  target_compile_definitions(test_command_docs PRIVATE
    MAN_PAGE="${TAVO_MAN_PAGE}" BASH_COMPLETION="${TAVO_BASH_COMPLETION}")
endif()
if(TARGET test_debian_package)
  if(TAVO_SANITIZE)
    set(TAVO_SANITIZED 1)
  else()
    set(TAVO_SANITIZED 0)
  endif()
  target_compile_definitions(test_debian_package PRIVATE
    TAVO_SOVERSION="${PROJECT_VERSION_MAJOR}"
    TAVO_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    TAVO_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
    TAVO_SANITIZED=${TAVO_SANITIZED})
  # It builds this source tree once more, for /usr.
  set_tests_properties(test_debian_package PROPERTIES TIMEOUT 900)
endif()
if(TARGET test_install)
  add_dependencies(test_install tavo-storage-static)
  target_compile_definitions(test_install PRIVATE
    TAVO_SOVERSION="${PROJECT_VERSION_MAJOR}"
    TAVO_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    TAVO_INSTALL_PREFIX="${CMAKE_INSTALL_PREFIX}"
    TAVO_ROOT_DESTINATION="${TAVO_ROOT_DESTINATION}")
  # It configures and builds host projects, one of them with this source
  # tree inside.
  set_tests_properties(test_install PROPERTIES TIMEOUT 900)
endif()
