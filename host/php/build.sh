#!/bin/sh
# Builds the extension against a CMake build folder of the library:
#
#   host/php/build.sh BUILD_DIR [CONFIGURE_OPTION]...
#                                   -> BUILD_DIR/php-ext/modules/tavo.so
#
# phpize writes into the folder it runs in, so the sources are copied to a
# private folder under BUILD_DIR and built there; the source folder stays
# clean. The finished build replaces BUILD_DIR/php-ext only when its inputs
# (the extension's sources, the public header, the options) changed, and one
# run at a time does so: test scripts started side by side on one build
# folder share the extension instead of deleting it under each other.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: host/php/build.sh BUILD_DIR [CONFIGURE_OPTION]...}" && pwd)
shift
jobs=$(nproc 2>/dev/null || echo 2)
header="$repo/library/include/tavo_storage.h"

ext="$build/php-ext"
stamp=$( { cat "$here/config.m4" "$here"/*.c "$here"/*.h "$header"; printf '%s\n' "$@"; } | sha256sum | cut -d' ' -f1)

exec 9>"$build/php-ext.lock"
flock 9
if [ -f "$ext/modules/tavo.so" ] && [ "$(cat "$ext/.inputs" 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi

work=$(mktemp -d "$build/php-ext.build.XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT INT TERM
cp "$here/config.m4" "$here"/*.c "$here"/*.h "$work/"
cd "$work"
phpize >phpize.out 2>&1 || { cat phpize.out; exit 1; }
./configure --with-tavo --with-tavo-include="$repo/library/include" \
    --with-tavo-libdir="$build" "$@" >configure.out 2>&1 || { cat configure.out; exit 1; }
make -j "$jobs" >make.out 2>&1 || { cat make.out; exit 1; }
printf '%s\n' "$stamp" >.inputs
cd "$build"
# Swap the finished build in; a process that already loaded the old
# extension keeps its mapping.
rm -rf "$ext.old"
if [ -d "$ext" ]; then mv "$ext" "$ext.old"; fi
mv "$work" "$ext"
trap - EXIT INT TERM
rm -rf "$ext.old"
