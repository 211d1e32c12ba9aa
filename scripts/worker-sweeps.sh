#!/bin/sh
# The worker sweeps at every byte: every installation file flipped at each
# of its bytes, with its checksum as it was and recomputed, each attached and
# judged by a forked worker; then the pattern databases of the example and
# the default rules changed at each byte the same two ways. The suite runs
# the same sweeps at a stride.
# Prints the counts of each sweep; exits non-zero on any signal or any
# damaged file judged otherwise than the undamaged one.
#
#   scripts/worker-sweeps.sh [BUILD_DIR]     (default: build)
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" -j 6 --target test_worker_sweeps test_pd_sweeps >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
TAVO_SWEEP_EVERY_BYTE=1 "$BUILD/test_worker_sweeps" >"$out" 2>&1 || status=$?
TAVO_SWEEP_EVERY_BYTE=1 "$BUILD/test_pd_sweeps" >>"$out" 2>&1 || status=$?
grep -E '^\[ (sweep|  FAILED|  PASSED) |signal [0-9]+ at|signal [0-9]+: offset|no end within' "$out" || true
exit $status
