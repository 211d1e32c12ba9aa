#!/bin/sh
# The worker sweeps at every byte: every installation file flipped at each
# of its bytes, with its checksum as it was and recomputed, each attached and
# judged by a forked worker. The suite runs the same sweeps at a stride.
# Prints the counts of each sweep; exits non-zero on any signal or any
# damaged file judged otherwise than the undamaged one.
#
#   scripts/worker-sweeps.sh [BUILD_DIR]     (default: build)
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" -j 6 --target test_worker_sweeps >/dev/null
TAVO_SWEEP_EVERY_BYTE=1 "$BUILD/test_worker_sweeps" | grep -E '^\[ (sweep|  FAILED|  PASSED) '
