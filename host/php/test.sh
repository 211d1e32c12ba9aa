#!/bin/sh
# Builds the extension against a CMake build folder of the library, runs
# its .phpt suite with PHP's run-tests.php, checks that a thread-safe PHP is
# refused (tests/zts-refused.sh), then runs its php-fpm tests
# (tests/fpm/run.sh, tests/fpm/live.sh).
#
#   host/php/test.sh BUILD_DIR      (BUILD_DIR holds libtavo-storage.so and make-storage)
#
# The extension is built in BUILD_DIR/php-ext (build.sh). The tests run in a
# temporary folder that also holds their install roots, whose rules the real
# make-storage builds from tests/fixtures; the suite runs once against a
# rules storage (mkbin, mkdump) and once against the pattern database that
# mkpd writes from the same sources.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: host/php/test.sh BUILD_DIR}" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

"$here/build.sh" "$build"
ext="$build/php-ext"

# Runs the suite in a fresh folder: roots built by make-roots.sh in the
# given form; TAVO_TEST_MODE tells the tests which form roots/rules holds.
run_suite() {
    mode=$1
    work=$(mktemp -d)
    work=$(cd "$work" && pwd -P)   # the path PHP reports for the scripts
    "$here/tests/make-roots.sh" "$build/make-storage" "$here/tests/fixtures" "$work" "$mode"
    cp "$here"/tests/*.phpt "$work/"
    # -n: the tests load only this extension, whatever the machine's php.ini
    # says; what the extension logs goes to a file unless a test names its
    # own. phpize puts run-tests.php next to the build. Tests that need PHP
    # processes with settings of their own find the extension in
    # TAVO_TEST_EXTENSION, the tool in TAVO_TEST_MAKE_STORAGE.
    status=0
    TAVO_TEST_MODE=$mode TAVO_TEST_EXTENSION="$ext/modules/tavo.so" TAVO_TEST_MAKE_STORAGE="$build/make-storage" \
        TEST_PHP_EXECUTABLE=$(command -v php) \
        php -n "$ext/run-tests.php" -n -q --show-diff -j"$jobs" -d "extension=$ext/modules/tavo.so" \
        -d "error_log=$work/php-errors.log" "$work" || status=$?
    rm -rf "$work"
    work=
    return $status
}

work=
trap 'rm -rf "$work"' EXIT INT TERM
echo "== .phpt suite, rules storage"
run_suite storage
echo "== .phpt suite, pattern database"
run_suite pattern-database
echo "== a thread-safe PHP is refused"
"$here/tests/zts-refused.sh" "$build"
echo "== php-fpm"
"$here/tests/fpm/run.sh" "$build"
echo "== php-fpm, rules replaced under load"
"$here/tests/fpm/live.sh" "$build"
