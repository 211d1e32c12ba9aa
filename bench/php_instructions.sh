#!/bin/sh
# What a hooked call costs in instructions, counted by callgrind: the same
# count on every run however busy the machine is, so a change of a few
# dozen instructions per call shows. php-cli runs the per-function loops of
# bench/php_calls.sh (N calls, and 2N: the difference leaves out the
# start, the attach and what the first calls cache) with and without the
# extension,
# default rules, both forms (rules storage, pattern database); per call:
#
#   extra   instructions over the same call without the extension;
#   checks  of them, inside the library's check of the attached form
#           (the chain check or tavo_pd_database_check: the rules tried,
#           and the check's own entry);
#   host    the rest: the extension's wrapper and compile hooks, the
#           arguments into the parameter registry, the letter into the
#           queue buffer, the current script, what follows the call.
#
#   bench/php_instructions.sh [BUILD_DIR] [N]     (defaults: build, 5000)
#
# Needs valgrind (callgrind_annotate); about a minute per function.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
n=${2:-5000}
if ! command -v valgrind >/dev/null || ! command -v callgrind_annotate >/dev/null; then
    echo "php_instructions: valgrind is not installed: skipped"
    exit 0
fi

"$repo/host/php/build.sh" "$build"
ext="$build/php-ext/modules/tavo.so"
tool="$build/make-storage"

# As in bench/php_calls.sh: a site's code in its src/ folder, outside any
# temporary folder.
work=$(mktemp -d "${TAVO_BENCH_DIR:-$build}/php-instructions.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
site="$work/site/src"
mkdir -p "$work/sources" "$work/root-storage" "$work/root-database" "$site/scratch"
# The loops' files are laid out here, not by the first PHP run: a PHP file
# that PHP wrote is marked as such, and its include refused.
printf 'hello\n' >"$site/scratch/data.txt"
printf '<?php return 1;\n' >"$site/scratch/inc.php"
cp "$repo/rules/"* "$work/sources/"
(cd "$work/sources" && "$tool" mkbin >/dev/null && "$tool" mkdump .rules .rulesdump >/dev/null &&
    "$tool" install --root "$work/root-storage" >/dev/null)
(cd "$work/sources" && "$tool" mkpd >/dev/null && "$tool" install --root "$work/root-database" >/dev/null)
# The loops of bench/php_calls.sh, taken from it so that both measure the same.
sed -n '/^cat >"$site\/calls.php"/,/^EOF/p' "$repo/bench/php_calls.sh" | sed '1d;$d' >"$site/calls.php"

# run MODE FN COUNT: the instructions of the whole process; its profile in
# $work/MODE-FN-COUNT.
run() {
    out="$work/$1-$2-$3"
    if [ "$1" = bare ]; then
        set -- php -n -d extension=curl -d sendmail_path=/bin/true "$site/calls.php" "$2" "$3"
    else
        set -- php -n -d extension=curl -d sendmail_path=/bin/true -d "extension=$ext" \
            -d "tavo.install_root=$work/root-$1" -d "error_log=$work/errors.log" "$site/calls.php" "$2" "$3"
    fi
    valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$out.log"
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out.log"
}
# inclusive PROFILE FUNCTION: the instructions spent in FUNCTION and below.
inclusive() {
    callgrind_annotate --inclusive=yes "$1" 2>/dev/null |
        awk -v f="$2" '{ name = $0; sub(/.*:/, "", name); sub(/ .*/, "", name); sub(/\(.*/, "", name)
                         if (name == f) { v = $1; gsub(/,/, "", v); if (v + 0 > best) best = v + 0 } }
                       END { print best + 0 }'
}

echo "== instructions per hooked call (callgrind, php-cli, $((2 * n)) calls against $n, default rules)"
printf '%-20s %9s %9s %9s %9s %9s %9s %9s\n' "function" "without" "storage" "checks" "host" "database" "checks" \
    "host"
for fn in fopen file_get_contents include eval base64_decode fwrite; do
    base=$(($(run bare "$fn" $((2 * n))) - $(run bare "$fn" "$n")))
    line=$(printf '%-20s %9d' "$fn" $((base / n)))
    for form in storage database; do
        total=$(($(run "$form" "$fn" $((2 * n))) - $(run "$form" "$fn" "$n")))
        extra=$(((total - base) / n))
        # The chain check's body, which both the one-step entry and
        # tavo_check_chain run.
        check=check_chain_measured
        [ "$form" = database ] && check=tavo_pd_database_check
        checks=$((($(inclusive "$work/$form-$fn-$((2 * n))" "$check") - $(inclusive "$work/$form-$fn-$n" "$check")) / n))
        line="$line $(printf '%+9d %9d %9d' "$extra" "$checks" $((extra - checks)))"
    done
    echo "$line"
done
