#!/bin/sh
# Runs every fuzz target for a given time, all targets at once over the
# machine's cores, and saves new crashes as reproducers under
# tests/fuzz/crashes/<target>/ (ctest replays them from then on).
#   scripts/fuzz.sh [seconds per target, default 600] [jobs, default all cores]
# Needs clang and libFuzzer (installed here if missing; CI does not fuzz).
set -eu
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-600}
JOBS=${2:-$(nproc 2>/dev/null || echo 2)}
TARGETS="rules_file mapped_dump whitelist rule_sources list_files config script_list trace worker pattern_db shell_read"

./scripts/install-deps.sh
if ! command -v clang++-14 >/dev/null 2>&1 || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd=sudo
  $sudo_cmd apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
fi

SAN="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$SAN" -DCMAKE_CXX_FLAGS="$SAN" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DTAVO_FUZZ=ON -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_BENCH=OFF >/dev/null
set -- $TARGETS
cmake --build build-fuzz -j "$JOBS" --target $(for t in $TARGETS; do printf 'fuzz_%s ' "$t"; done)

# Each target's processes: the cores shared out, at least one each.
COUNT=$#
PER_TARGET=$((JOBS / COUNT))
[ "$PER_TARGET" -lt 1 ] && PER_TARGET=1

for t in $TARGETS; do
  work="$PWD/build-fuzz/corpus/$t"
  crashes="$PWD/tests/fuzz/crashes/$t"
  mkdir -p "$work" "$crashes"
  # Leaks are not findings here: a reader that fails unwinds past heap state
  # that the tool's exit would have reclaimed.
  # The targets work in a scratch directory of their own: every path they
  # are given is absolute. One process per target runs in place; more are
  # libFuzzer's fork mode.
  mode=""
  [ "$PER_TARGET" -gt 1 ] && mode="-fork=$PER_TARGET -ignore_crashes=1"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$PWD/build-fuzz/tests/fuzz/fuzz_$t" $mode -max_total_time="$SECONDS_PER_TARGET" \
      -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$crashes/" -print_final_stats=1 \
      "$work" "$PWD/tests/fuzz/corpus/$t" >"build-fuzz/$t.log" 2>&1 &
done
wait

status=0
for t in $TARGETS; do
  execs=$(grep -Eo '^#[0-9]+|number_of_executed_units: [0-9]+' "build-fuzz/$t.log" | tail -1 | grep -Eo '[0-9]+$')
  found=$(find "$PWD/tests/fuzz/crashes/$t" -type f ! -name '.*' -newer "build-fuzz/tests/fuzz/fuzz_$t" | wc -l)
  echo "$t: ${execs:-0} execs, $found new reproducers (log: build-fuzz/$t.log)"
  [ "$found" -eq 0 ] || status=1
done
exit $status
