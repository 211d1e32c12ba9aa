#!/bin/sh
# Builds the extension against a CMake build folder of the library and runs
# its .phpt suite with PHP's run-tests.php.
#
#   host/php/test.sh BUILD_DIR      (BUILD_DIR holds libtavo-storage.so and make-storage)
#
# The extension is built in BUILD_DIR/php-ext (build.sh). The tests run in a
# temporary folder that also holds their install roots, whose rules the real
# make-storage builds from tests/fixtures.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: host/php/test.sh BUILD_DIR}" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

"$here/build.sh" "$build"
ext="$build/php-ext"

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
