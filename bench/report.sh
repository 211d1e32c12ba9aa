#!/bin/sh
# One table of the project's speed goals: every figure is a ratio against a
# baseline timed in the same run, the two sides interleaved in one loop (a
# program that prints its own ratio times them one after the other), and
# each row repeated to show its spread (median, lowest and highest of the
# repetitions).
#
#   bench/report.sh [BUILD_DIR] [REPETITIONS]     (defaults: build-bench, 5)
#
# Builds the benchmarks in Release into BUILD_DIR first. Rows whose
# benchmark does not exist yet say so. BENCH_PHP=1 adds the hooked PHP calls
# (bench/php_host.sh, bench/php_calls.sh and bench/php_instructions.sh,
# which need PHP, php-fpm and valgrind and build the extension).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
reps=${2:-5}
jobs=${JOBS:-6}

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVO_SANITIZE=OFF -DTAVO_BUILD_TESTS=OFF \
  -DTAVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# row GOAL LABEL PROGRAM FILTER COUNTER [DIVISOR_COUNTER] [REPS]
# The ratio is COUNTER, or COUNTER / DIVISOR_COUNTER, of each repetition.
row() {
  goal=$1 label=$2 program=$3 filter=$4 counter=$5 divisor=${6:-} n=${7:-$reps}
  if [ ! -x "$build/$program" ]; then
    printf '%-66s %8s %19s %8s\n' "$label" "-" "(no benchmark yet)" "$goal"
    return
  fi
  "$build/$program" --benchmark_filter="$filter" --benchmark_repetitions="$n" \
    --benchmark_out="$work/out.csv" --benchmark_out_format=csv >/dev/null 2>&1 || true
  awk -F, -v counter="$counter" -v divisor="$divisor" -v label="$label" -v goal="$goal" '
    /^name,/ {
      for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i }
      header = 1
      next
    }
    # The context lines before the header (date, machine, caches) are no results.
    !header { next }
    {
      name = $1; gsub(/"/, "", name)
      if (name ~ /_(mean|median|stddev|cv)$/) next
      if ($(col["error_occurred"]) == "true") { failed = 1; next }
      v = $(col[counter]) + 0
      if (divisor != "") { d = $(col[divisor]) + 0; v = d > 0 ? v / d : 0 }
      vals[++n] = v
    }
    END {
      if (n == 0) { printf "%-66s %8s %19s %8s\n", label, "-", failed ? "(benchmark failed)" : "(no result)", goal; exit }
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (vals[j] < vals[i]) { t = vals[i]; vals[i] = vals[j]; vals[j] = t }
      med = n % 2 ? vals[(n + 1) / 2] : (vals[n / 2] + vals[n / 2 + 1]) / 2
      printf "%-66s %8.2f   [%6.2f .. %6.2f] %8s\n", label, med, vals[1], vals[n], goal
    }' "$work/out.csv"
}

# printed GOAL LABEL PROGRAM FILTER PREFIX: a program that prints its own
# ratio (a line starting with PREFIX, the ratio last), run REPETITIONS times.
printed() {
  goal=$1 label=$2 program=$3 filter=$4 prefix=$5
  if [ ! -x "$build/$program" ]; then
    printf '%-66s %8s %19s %8s\n' "$label" "-" "(no benchmark yet)" "$goal"
    return
  fi
  : >"$work/ratios"
  i=0
  while [ "$i" -lt "$reps" ]; do
    "$build/$program" --benchmark_filter="$filter" 2>/dev/null | grep -F "$prefix" | awk '{ print $NF }' \
      >>"$work/ratios" || true
    i=$((i + 1))
  done
  sort -g "$work/ratios" | awk -v label="$label" -v goal="$goal" '
    { vals[++n] = $1 + 0 }
    END {
      if (n == 0) { printf "%-66s %8s %19s %8s\n", label, "-", "(no result)", goal; exit }
      med = n % 2 ? vals[(n + 1) / 2] : (vals[n / 2] + vals[n / 2 + 1]) / 2
      printf "%-66s %8.2f   [%6.2f .. %6.2f] %8s\n", label, med, vals[1], vals[n], goal
    }'
}

printf '%-66s %8s %19s %8s\n' "measure (ours / baseline, same run)" "median" "[lowest .. highest]" "goal"
row "<= 1.5" "mkbin 5,000 rules / (1 YAML scan + 3x compile+study)" bench_build 'BM_MkbinVsScanAndCompile/5000' ratio
row "<= 1.5" "test per rule: 100,000 / 1,000 rules (100k builds+tests)" bench_build 'BM_TestPerRule' ratio "" 3
row "<= 2" "restore 16 MiB rules file / one read of it" bench_rules_file 'BM_RestoreVersusRead' restore_over_read
row "-" "restore 16 MiB rules file / one read into a fresh buffer" bench_rules_file 'BM_RestoreVersusRead' restore_over_fresh_read
row "<= 2" "script path lookup, 100,000 paths: full-key index / unordered_map" bench_lookups 'BM_ScriptPathLookups/100000' index_ratio
row "-" "the same through the stored map alone / unordered_map" bench_lookups 'BM_ScriptPathLookups/100000' stored_map_ratio
row "-" "attach of a dump / mmap + touching every page" bench_attach 'BM_AttachDumpOverMmap' attach_ns baseline_ns
row "<= 2" "attach of a dump, 100,000 rules / mmap + touching every page" bench_attach 'BM_DumpAttachByRuleCount/rules:100000' attach_ns baseline_ns "" 3
printed "<= 1.0" "chain check / the pcre_exec calls the old engine made (example request)" bench_chain_check \
  '^(BM_ChainCheck|BM_DirectPcre)$' "chain check / direct pcre_exec"
printed "<= 1.0" "the same, a malware directory that holds no mark" bench_chain_check \
  '^(BM_ChainCheckNoMarks|BM_DirectPcre)$' "no mark in the malware directory: check"
row "<= 0.2" "storage engine, 1,000 generated rules: per call / the old engine's" bench_storage_engine \
  '^BM_StorageEngine/1000$' new_over_old
row "-" "the same on calls no rule detects / the old engine's" bench_storage_engine \
  '^BM_StorageEngineQuiet/1000$' new_over_old
row "<= 2" "mkbin 1,000 rules / (1 YAML scan + 3x compile+study)" bench_build 'BM_MkbinVsScanAndCompile/1000/' ratio
row "<= 2" "mkbin 10,000 rules / (1 YAML scan + 3x compile+study)" bench_build 'BM_MkbinVsScanAndCompile/10000/' ratio
row "<= 2" "mkbin 100,000 rules / (1 YAML scan + 3x compile+study)" bench_build \
  'BM_MkbinVsScanAndCompile/100000/' ratio "" 3
row "<= 2" "mkbin 100,000 rules: peak memory / .rules size" bench_build 'BM_MkbinVsScanAndCompile/100000/' \
  peak_over_rules "" 1
# The pattern database against the rules storage, generated sources with one
# false-positive rule per ten rules (bench/bench_mkpd.cpp).
row "<= 0.1" "pattern-database check / chain check per call, 1,000 rules" bench_mkpd 'BM_PdVersusChain/1000/' pd_over_chain
row "<= 0.1" "pattern-database check / chain check per call, 10,000 rules" bench_mkpd 'BM_PdVersusChain/10000/' pd_over_chain "" 3
row "<= 4" ".rules.v2 size / .rules size, 10,000 rules" bench_mkpd 'BM_PdVersusChain/10000/' file_over_rules "" 1
row "<= 3" "mkpd / mkbin, 1,000 rules" bench_mkpd 'BM_MkpdVersusMkbin/1000/' mkpd_over_mkbin "" 3
row "<= 3" "mkpd / mkbin, 10,000 rules" bench_mkpd 'BM_MkpdVersusMkbin/10000/' mkpd_over_mkbin "" 1
row "<= 2" "attach, fresh process: pattern database / mapped dump, 1,000 rules" bench_mkpd 'BM_AttachVersusDump/1000/' attach_over_dump
row "<= 2" "attach, fresh process: pattern database / mapped dump, 10,000 rules" bench_mkpd 'BM_AttachVersusDump/10000/' attach_over_dump "" 3

# A detecting call at 10,000 generated rules against 1,000 (bench/bench_rule_scale.cpp).
row "<= 5" "detecting call, 10,000 / 1,000 generated rules, rule index" bench_rule_scale \
  'BM_DetectingCallByRuleCount' indexed_10000_over_1000 "" 3
row "-" "the same, every rule tried (the walk without the index)" bench_rule_scale \
  'BM_DetectingCallByRuleCount' old_10000_over_1000 "" 3

if [ "${BENCH_PHP:-0}" = 1 ]; then
  echo
  "$repo/bench/php_host.sh" "$build"
  # Per-function loops and real pages under php-fpm, default rules, both
  # forms, fresh and after a live install; then the php-cli check.
  echo
  "$repo/bench/php_calls.sh" "$build"
  # The same loops counted in instructions, split into the checks and the
  # host's share.
  echo
  "$repo/bench/php_instructions.sh" "$build"
fi
