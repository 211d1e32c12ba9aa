#!/bin/sh
# The longer differential run of mkpd: random rule sources and traces judged
# by the storage engine and by the pattern database, SEEDS of them (default
# 2000). Builds the test program in build/ when needed.
#   scripts/mkpd-differential.sh [SEEDS]
set -eu
cd "$(dirname "$0")/.."
seeds=${1:-2000}
cmake -S . -B build >/dev/null
cmake --build build -j6 --target test_mkpd_differential make-storage >/dev/null
TAVO_DIFFERENTIAL_SEEDS=$seeds ./build/test_mkpd_differential
