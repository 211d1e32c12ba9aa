#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite twice:
# a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
JOBS=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_SANITIZE=OFF -DTAVO_BUILD_TESTS=ON -DTAVO_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$JOBS"
# -C long: the long rebuild tests too, which a bare ctest leaves out.
ctest --test-dir build -C long --no-tests=error --output-on-failure -j "$JOBS"
# The PHP extension, built against this build's library, and its .phpt suite.
./host/php/test.sh build
# The default rules: the attack corpus and the false-positive corpus.
./tests/attacks/run.sh build
./tests/fp-corpus/run.sh build
# Every PHP function and method with an effect is hooked or explained.
./scripts/effect-inventory.sh --check

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVO_SANITIZE=ON -DTAVO_BUILD_TESTS=ON -DTAVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -C long --no-tests=error --output-on-failure -j "$JOBS"
