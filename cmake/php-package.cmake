# The PHP extension (host/php) as the Debian package php8.2-tavo, with
# TAVO_BUILD_PHP_EXTENSION=ON (scripts/build-package.sh turns it on): built
# with PHP's own tools against this build's library, installed into PHP's
# extension folder with its settings in /etc/php/8.2/mods-available/, and
# enabled for every SAPI by phpenmod when the package is installed.
# Included by debian-package.cmake before CPack.

option(TAVO_BUILD_PHP_EXTENSION "Build the PHP extension and its Debian package php8.2-tavo (needs php8.2-dev)" OFF)
if(NOT TAVO_BUILD_PHP_EXTENSION)
  return()
endif()

find_program(TAVO_PHP_CONFIG NAMES php-config8.2 php-config REQUIRED)
execute_process(COMMAND ${TAVO_PHP_CONFIG} --extension-dir OUTPUT_VARIABLE TAVO_PHP_EXTENSION_DIR
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${TAVO_PHP_CONFIG} --phpapi OUTPUT_VARIABLE TAVO_PHP_API
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The package's build links the library by name only (the loader finds it
# where the library's package puts it), with the compiler and linker flags
# of this build (Debian's hardening flags in a package build).
set(TAVO_PHP_MODULE ${CMAKE_CURRENT_BINARY_DIR}/php-ext/modules/tavo.so)
file(GLOB TAVO_PHP_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/host/php/*.c
     ${CMAKE_CURRENT_SOURCE_DIR}/host/php/*.h ${CMAKE_CURRENT_SOURCE_DIR}/host/php/config.m4)
add_custom_command(OUTPUT ${TAVO_PHP_MODULE}
  COMMAND ${CMAKE_COMMAND} -E env "CFLAGS=${CMAKE_C_FLAGS}" "LDFLAGS=${CMAKE_SHARED_LINKER_FLAGS}"
          ${CMAKE_CURRENT_SOURCE_DIR}/host/php/build.sh ${CMAKE_CURRENT_BINARY_DIR} --disable-tavo-rpath
  DEPENDS tavo-storage ${TAVO_PHP_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/host/php/build.sh
  COMMENT "Building the PHP extension tavo.so")
add_custom_target(php-extension ALL DEPENDS ${TAVO_PHP_MODULE})

install(FILES ${TAVO_PHP_MODULE} DESTINATION ${TAVO_PHP_EXTENSION_DIR} COMPONENT php
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# install(FILES) is not stripped by a stripping install: strip it here, as a
# shared object (its symbols for the loader stay).
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
    \"\$ENV{DESTDIR}${TAVO_PHP_EXTENSION_DIR}/tavo.so\")
endif()" COMPONENT php)
install(FILES ${TAVO_PACKAGING_DIR}/tavo.ini DESTINATION /etc/php/8.2/mods-available COMPONENT php
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(TAVO_DEBIAN_LAYOUT)
  install(FILES ${TAVO_PACKAGING_DIR}/copyright ${TAVO_DEB_CHANGELOG}.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/php8.2-tavo COMPONENT php)
endif()

list(APPEND CPACK_COMPONENTS_ALL php)
set(CPACK_DEBIAN_PHP_PACKAGE_NAME php8.2-tavo)
set(CPACK_DEBIAN_PHP_PACKAGE_SECTION php)
# Its one library dependency beyond libc is this project's own library, of
# the same build: named here rather than worked out by dpkg-shlibdeps, which
# knows no package of it yet.
set(CPACK_DEBIAN_PHP_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PHP_PACKAGE_DEPENDS
    "libc6 (>= 2.34), ${TAVO_DEB_LIB_PACKAGE} (= ${TAVO_DEB_VERSION}), phpapi-${TAVO_PHP_API}, php-common")
set(CPACK_DEBIAN_PHP_PACKAGE_RECOMMENDS "tavo-php-opts")
set(CPACK_DEBIAN_PHP_PACKAGE_CONTROL_EXTRA
    ${TAVO_PACKAGING_DIR}/php8.2-tavo-control/postinst
    ${TAVO_PACKAGING_DIR}/php8.2-tavo-control/prerm
    ${TAVO_PACKAGING_DIR}/php8.2-tavo-control/conffiles)
set(CPACK_DEBIAN_PHP_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PHP_DESCRIPTION
"tavo PHP hardening extension for PHP 8.2
The PHP extension that hooks the functions the rules name (eval, include,
fopen, mail, curl_exec, ...) and asks the tavo runtime library for a
verdict on every hooked call: log it, block it or end the request. It
attaches the rules that make-storage built in /usr/share/tavo-php-opts/
once, when PHP starts (the php-fpm master before its workers).
.
The package enables the extension for every SAPI with phpenmod.")
