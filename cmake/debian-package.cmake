# Debian packages with CPack: `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/build-package.sh does it all) makes one
# package per install component:
#   libtavo-storage<MAJOR>  the shared library (its name follows the SONAME)
#   libtavo-storage-dev     header, static library, pkg-config and CMake files
#   tavo-php-opts           make-storage, its documentation, the install root
# The runtime dependencies come from dpkg-shlibdeps; the development package
# names the Debian -dev packages of what the static library and pkg-config's
# Requires.private need.

set(TAVO_DEB_LIB_PACKAGE libtavo-storage${PROJECT_VERSION_MAJOR})
set(TAVO_DEB_REVISION 1)
set(TAVO_DEB_VERSION ${PROJECT_VERSION}-${TAVO_DEB_REVISION})
set(TAVO_PACKAGE_MAINTAINER "tavo-php-opts maintainers <maintainers@tavo-php-opts.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")

# Installing as the packages do, by default only into /usr, the prefix of
# the packages: each package's /usr/share/doc/<package> gets its copyright
# file and the Debian changelog (compressed without a time stamp), and a
# stripping install (cpack strips) strips as Debian does.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TAVO_DEBIAN_LAYOUT_DEFAULT ON)
else()
  set(TAVO_DEBIAN_LAYOUT_DEFAULT OFF)
endif()
option(TAVO_DEBIAN_LAYOUT "Install as the Debian packages do (their doc files, Debian's stripping)"
       ${TAVO_DEBIAN_LAYOUT_DEFAULT})
if(TAVO_DEBIAN_LAYOUT)
  set(CMAKE_STRIP ${TAVO_PACKAGING_DIR}/debian-strip)
  set(TAVO_DEB_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian)
  configure_file(${TAVO_PACKAGING_DIR}/changelog.Debian.in ${TAVO_DEB_CHANGELOG} @ONLY)
  tavo_gzip_file(${TAVO_DEB_CHANGELOG} ${TAVO_DEB_CHANGELOG}.gz)
  foreach(pair "runtime;${TAVO_DEB_LIB_PACKAGE}" "dev;libtavo-storage-dev" "tool;tavo-php-opts")
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${TAVO_PACKAGING_DIR}/copyright ${TAVO_DEB_CHANGELOG}.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()

set(CPACK_PACKAGE_NAME tavo-php-opts)
set(CPACK_PACKAGE_VENDOR "tavo-php-opts")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVO_PACKAGE_MAINTAINER}")
# Each component's description starts with its own summary line; a package
# summary would be put in front of all three.
set(CPACK_STRIP_FILES ON)
# Installed under a scratch DESTDIR, never into the building machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_COMPONENTS_ALL runtime dev tool)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVO_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TAVO_DEB_LIB_PACKAGE})
# The dynamic linker's cache is refreshed through dpkg's ldconfig trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${TAVO_PACKAGING_DIR}/libtavo-storage-control/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "tavo-php-opts")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"runtime library of the tavo PHP hardening extension
The shared library that a PHP hardening extension links: it attaches the
rules storage that make-storage built (a rules file or a memory-mapped
dump) and judges every hooked PHP call against the rules, returning log,
block or kill.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtavo-storage-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${TAVO_DEB_LIB_PACKAGE} (= ${TAVO_DEB_VERSION}), libpcre3-dev, libhyperscan-dev, libssl-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"development files of the tavo PHP hardening runtime
The C header tavo_storage.h, the static library, a pkg-config file
(tavo-storage) and a CMake package (find_package(tavo-storage) gives the
targets tavo::storage and tavo::storage-static) for building a host
extension against the runtime library.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tavo-php-opts)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
# Its postinst gives the folder of written-code marks its mode (1733), in the
# root as install.cmake places it.
string(REGEX REPLACE "/+$" "" TAVO_PACKAGED_ROOT "${TAVO_INSTALL_ROOT}")
if(TAVO_PACKAGED_ROOT STREQUAL "/usr/share/tavo-php-opts")
  set(TAVO_PACKAGED_ROOT "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/tavo-php-opts")
endif()
configure_file(${TAVO_PACKAGING_DIR}/tavo-php-opts-control/postinst.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavo-php-opts-control/postinst @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/tavo-php-opts-control/postinst)
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
"rules compiler of the tavo PHP hardening extension
make-storage compiles rule sources (a YAML file and plain list files) into
the relocatable, checksummed rules file that the runtime library loads,
turns it into a memory-mapped dump, verifies it against the sources, writes
per-script rule files and prints rules whitelist files as YAML.
.
The package also creates the runtime's installation directory
/usr/share/tavo-php-opts/ with its lock file, and ships example rule
sources.")

# The PHP extension's package, when it is built.
include(${CMAKE_CURRENT_LIST_DIR}/php-package.cmake)

include(CPack)
