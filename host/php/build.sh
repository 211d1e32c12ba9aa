#!/bin/sh
# Builds the extension against a CMake build folder of the library:
#
#   host/php/build.sh BUILD_DIR [CONFIGURE_OPTION]...
#                                   -> BUILD_DIR/php-ext/modules/tavo.so
#
# phpize writes into the folder it runs in, so the sources are copied to
# BUILD_DIR/php-ext first and the source folder stays clean.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: host/php/build.sh BUILD_DIR [CONFIGURE_OPTION]...}" && pwd)
shift
jobs=$(nproc 2>/dev/null || echo 2)

ext="$build/php-ext"
rm -rf "$ext"
mkdir -p "$ext"
cp "$here/config.m4" "$here"/*.c "$here"/*.h "$ext/"
cd "$ext"
phpize >phpize.out 2>&1 || { cat phpize.out; exit 1; }
./configure --with-tavo --with-tavo-include="$repo/library/include" \
    --with-tavo-libdir="$build" "$@" >configure.out 2>&1 || { cat configure.out; exit 1; }
make -j "$jobs" >make.out 2>&1 || { cat make.out; exit 1; }
