# The install rules. The installed tree comes in three parts, which are
# also the Debian packages:
#   runtime  the shared library (libtavo-storage.so.MAJOR...)
#   dev      the public header, the .so link, the static library (PIC), the
#            pkg-config file and the CMake package (find_package(tavo-storage)
#            gives tavo::storage and tavo::storage-static)
#   tool     make-storage, its man page and bash completion, the README and
#            the example rule sources, and the runtime's install root

include(CMakePackageConfigHelpers)
set(TAVO_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavo-storage)

install(TARGETS tavo-storage EXPORT tavo-storage-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(TARGETS tavo-storage-static EXPORT tavo-storage-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# A stripping install leaves archives alone: strip the debug sections here.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:tavo-storage-static>\")
endif()" COMPONENT dev)

# pkg-config: tavo-storage.pc. Its prefix is found from where the file
# lies, so an installed tree can be moved (cmake --install --prefix,
# DESTDIR) and still be found by its pkg-config file.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(TAVO_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH TAVO_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" TAVO_PC_UP "${TAVO_PC_UP}")
  set(TAVO_PC_PREFIX "\${pcfiledir}/${TAVO_PC_UP}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(TAVO_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(TAVO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(TAVO_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(TAVO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${TAVO_PACKAGING_DIR}/tavo-storage.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tavo-storage.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavo-storage.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# CMake package: tavo-storage-config.cmake, its version file and the targets.
configure_package_config_file(${TAVO_PACKAGING_DIR}/tavo-storage-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavo-storage-config.cmake
  INSTALL_DESTINATION ${TAVO_CMAKE_PACKAGE_DIR})
# Until the first stable release every minor version may break the
# interface: only the same major.minor is compatible.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavo-storage-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/tavo-storage-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tavo-storage-config-version.cmake
  DESTINATION ${TAVO_CMAKE_PACKAGE_DIR} COMPONENT dev)
install(EXPORT tavo-storage-targets NAMESPACE tavo::
  DESTINATION ${TAVO_CMAKE_PACKAGE_DIR} COMPONENT dev)

# ---------------------------------------------------------------- the tool

install(TARGETS make-storage RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${TAVO_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${TAVO_BASH_COMPLETION} RENAME make-storage
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT tool)
# The default rule set: the sources an administrator copies into a folder of
# their own, adapts and compiles (rules/README.md).
set(TAVO_RULES_DIR ${CMAKE_INSTALL_DATADIR}/tavo-php-opts-rules CACHE PATH
    "Where the default rule sources are installed (relative: below the prefix)")
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/rules/ DESTINATION ${TAVO_RULES_DIR} COMPONENT tool)

# The runtime's install root, where the host's PHP workers read rules and
# dumps: owned by root and writable by root only (the tool is run there by
# an administrator), readable by everyone. The lock file that a rules file is
# read under must exist for a rules file to be loaded at all. The default
# root is installed as share/tavo-php-opts of the prefix, so that an install
# stays inside its prefix (at /usr it is the library's default root; at
# another prefix the host names it, tavo.install_root for the PHP
# extension). A root set with TAVO_INSTALL_ROOT is installed relative to the
# prefix when it lies below it, elsewhere at its absolute path, which a
# staged install puts under DESTDIR.
string(REGEX REPLACE "/+$" "" TAVO_ROOT_DESTINATION "${TAVO_INSTALL_ROOT}")
string(REGEX REPLACE "/+$" "" TAVO_PREFIX "${CMAKE_INSTALL_PREFIX}")
string(FIND "${TAVO_ROOT_DESTINATION}/" "${TAVO_PREFIX}/" TAVO_ROOT_AT)
if(TAVO_ROOT_DESTINATION STREQUAL "/usr/share/tavo-php-opts")
  set(TAVO_ROOT_DESTINATION ${CMAKE_INSTALL_DATADIR}/tavo-php-opts)
elseif(TAVO_ROOT_AT EQUAL 0)
  file(RELATIVE_PATH TAVO_ROOT_DESTINATION "${TAVO_PREFIX}" "${TAVO_ROOT_DESTINATION}")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/tavo-lock "")
install(DIRECTORY DESTINATION ${TAVO_ROOT_DESTINATION} COMPONENT tool
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavo-lock RENAME .tavo-lock
  DESTINATION ${TAVO_ROOT_DESTINATION} COMPONENT tool
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The folder of the marks of code PHP wrote (written-code/ of the root): root's,
# mode 1733, which every user may write. It is state, not a packaged file: a
# plain install makes it (component marks, which no package carries), the
# package's postinst makes it (packaging/tavo-php-opts-control), and so does
# the extension at start when it runs as root.
install(CODE "set(tavo_marks \"${TAVO_ROOT_DESTINATION}/written-code\")
  if(NOT IS_ABSOLUTE \"\${tavo_marks}\")
    set(tavo_marks \"\${CMAKE_INSTALL_PREFIX}/\${tavo_marks}\")
  endif()
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${tavo_marks}\")
  execute_process(COMMAND chmod 1733 \"\$ENV{DESTDIR}\${tavo_marks}\")" COMPONENT marks)
