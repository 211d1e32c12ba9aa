#!/bin/sh
# Builds the extension against a CMake build folder of the library and runs
# its .phpt suite with PHP's run-tests.php.
#
#   host/php/test.sh BUILD_DIR      (BUILD_DIR holds libtavo-storage.so and make-storage)
#
# The extension is built in BUILD_DIR/php-ext (phpize writes into the folder
# it runs in, so the sources are copied there). The tests run in a temporary
# folder that also holds their install roots, whose rules the real
# make-storage builds from tests/fixtures.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: host/php/test.sh BUILD_DIR}" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

ext="$build/php-ext"
rm -rf "$ext"
mkdir -p "$ext"
cp "$here/config.m4" "$here"/*.c "$here"/*.h "$ext/"
(
    cd "$ext"
    phpize >phpize.out 2>&1 || { cat phpize.out; exit 1; }
    ./configure --with-tavo --with-tavo-include="$repo/shared-storage/include" \
        --with-tavo-libdir="$build" >configure.out 2>&1 || { cat configure.out; exit 1; }
    make -j "$jobs" >make.out 2>&1 || { cat make.out; exit 1; }
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
work=$(cd "$work" && pwd -P)   # the path PHP reports for the scripts
"$here/tests/make-roots.sh" "$build/make-storage" "$here/tests/fixtures" "$work"
cp "$here"/tests/*.phpt "$work/"

# -n: the tests load only this extension, whatever the machine's php.ini says;
# what the extension logs goes to a file unless a test names its own.
# phpize puts run-tests.php next to the build. Tests that need PHP processes
# with settings of their own find the extension in TAVO_TEST_EXTENSION.
TAVO_TEST_EXTENSION="$ext/modules/tavo.so" TEST_PHP_EXECUTABLE=$(command -v php) php -n "$ext/run-tests.php" -n -q --show-diff -j"$jobs" -d "extension=$ext/modules/tavo.so" \
    -d "error_log=$work/php-errors.log" "$work"
