#!/bin/sh
# The extension under php-fpm, the server almost every PHP site runs: the
# one log line of the attach, the request-start check (also after an
# auto_prepend_file, and under OPcache), the attacks of the .phpt suite,
# fputs, a .user.ini that tries to switch the extension off, several hundred
# hooked functions, one worker serving an rce pattern that only logs and then
# an attack, a killed request, a benign page that is the same with and
# without the extension, and the attach line of a master without error_log.
#
#   host/php/tests/fpm/run.sh BUILD_DIR   (after host/php/build.sh BUILD_DIR)
#
# Everything runs in a temporary folder: the install root that make-roots.sh
# lays out, the pages of pages/, the fpm sockets and logs. Every php-fpm
# started here is stopped however the script ends.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tests=$(cd "$here/.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
fpm="$here/fpm.sh"
ext="$build/php-ext/modules/tavo.so"

work=$(mktemp -d)
work=$(cd "$work" && pwd -P)
cleanup() {
    for d in "$work"/fpm-*; do
        [ -d "$d" ] && "$fpm" stop "$d"
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

"$tests/make-roots.sh" "$build/make-storage" "$tests/fixtures" "$work"
cp -R "$here/pages/." "$work/"
log="$work/php-errors.log"
: >"$log"

failures=0
# check NAME EXPECTED ACTUAL
check() {
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        echo "FAIL $1"
        echo "  expected:"
        printf '%s\n' "$2" | sed 's/^/    /'
        echo "  got:"
        printf '%s\n' "$3" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}

# start NAME CHILDREN [-d NAME=VALUE]...: an fpm in $work/fpm-NAME with the
# extension on the suite's rules; errors go to the log, never to the page.
start() {
    name=$1
    children=$2
    shift 2
    mkdir -p "$work/fpm-$name"
    "$fpm" start "$work/fpm-$name" --children "$children" -d "extension=$ext" \
        -d "tavo.install_root=$work/roots/rules" -d "tavo.malware_dir=$work/malware" \
        -d "error_log=$log" -d display_errors=0 -d log_errors=1 "$@"
}

# request NAME SCRIPT [QUERY]: the status line and body, as fpm.sh prints them.
request() {
    "$fpm" request "$work/fpm-$1" "$work/$2" "${3:-}" DOCUMENT_ROOT="$work"
}

# The lines the extension logged since the last call, without time stamps.
logged() {
    sed 's/^\[[^]]*\] //' "$log"
    : >"$log"
}

# ---- three workers: the attach, the request-start check, the attacks, .user.ini

# An auto_prepend_file is compiled before the main script, with no PHP code
# running either: it must not be taken for the main script.
start main 3 -d "auto_prepend_file=$work/plain.inc"
check "the master attaches once, before the workers fork" \
    "tavo: rules attached: mapped dump $work/roots/rules/.rulesdump, signature 0, 9 rules, 8 functions hooked (and 3 aliases of them), constructs hooked: eval include include_once require require_once" \
    "$(logged)"

check "the request-start check blocks the main script, after an auto_prepend_file" "500" \
    "$(request main start_blocked.php)"
check "the request-start check logs its rule" \
    "tavo: Common recognizer: rule 1007 (start of a script known as bad) fired on request start in $work/start_blocked.php: blocked
PHP Fatal error:  tavo: request start blocked by rule 1007 (start of a script known as bad) in Unknown on line 0" \
    "$(logged)"

check "a decoded payload reaching eval is blocked" "200
tavo: eval() blocked by rule 1001 (eval of decoded data)" "$(request main attack.php case=eval)"
check "a shell command right after a decoder is blocked" "200
tavo: system() blocked by rule 1002 (shell command right after a decoder)" "$(request main attack.php case=shell)"
check "an include of a file marked as danger is blocked" "200
tavo: include() blocked by rule 1004 (include of a file marked as danger)" "$(request main attack.php case=include)"
check "fputs is judged as fwrite" "200
tavo: fputs() blocked by rule 1008 (marker written to a file)" "$(request main attack.php case=fputs)"
check "a number argument reaches the rules as its text" "200
tavo: strrev() blocked by rule 1006 (number marker)" "$(request main attack.php case=number)"
logged >/dev/null

check "a .user.ini in an upload folder changes no setting of the extension" "200
precision 5
tavo.level 0
tavo.group_id 0
tavo.log_mode 0
tavo.action block
tavo.queue_window 0
tavo: eval() blocked by rule 1001 (eval of decoded data)" "$(request main uploads/upload.php)"
check "and the extension logs the block as without it" \
    "tavo: Common recognizer: rule 1001 (eval of decoded data) fired on eval() in $work/uploads/upload.php: blocked" \
    "$(logged)"
"$fpm" stop "$work/fpm-main"

# ---- OPcache: what it serves from its cache is judged as what it compiles

start opcache 1 -d zend_extension=opcache -d opcache.enable=1 -d opcache.validate_timestamps=0 \
    -d opcache.file_update_protection=0
check "the script a request-start rule names runs when included (and is cached)" "200
ran" "$(request opcache include_start.php)"
for i in 1 2; do
    check "under OPcache the request-start check blocks the main script ($i)" "500" \
        "$(request opcache start_blocked.php)"
    check "under OPcache an include of a marked file is blocked ($i)" "200
tavo: include() blocked by rule 1004 (include of a file marked as danger)" "$(request opcache attack.php case=include)"
done
check "OPcache was on" "200
1 1" "$(request opcache opcache.php)"
logged >/dev/null
"$fpm" stop "$work/fpm-opcache"

# ---- one worker: a logged rce match does not carry over to the next request

start one 1
request one shell.php c=id >/dev/null
for i in 1 2; do
    check "after a logged rce match, the next request's attack is blocked ($i)" "200
tavo: eval() blocked by rule 1001 (eval of decoded data)" "$(request one attack.php case=eval)"
done
check "the rce match itself is no detection; the attacks are common" \
    "tavo: Common recognizer: rule 1001 (eval of decoded data) fired on eval() in $work/attack.php: blocked
tavo: Common recognizer: rule 1001 (eval of decoded data) fired on eval() in $work/attack.php: blocked" \
    "$(logged | grep -v 'rules attached')"
"$fpm" stop "$work/fpm-one"

# ---- rules that hook several hundred functions: every call judged, no
# worker crashes

php -n -r 'require $argv[1]; exit(many_hooks_build($argv[2], $argv[3]));' \
    "$work/many_hooks.inc" "$work/roots/many" "$build/make-storage"
mkdir -p "$work/fpm-many"
"$fpm" start "$work/fpm-many" --children 2 -d "extension=$ext" -d "tavo.install_root=$work/roots/many" \
    -d "error_log=$log" -d display_errors=0
for i in 1 2 3; do
    check "several hundred hooked functions, each called ($i)" "200
every call refused by its function
tavo: strrev() blocked by rule 1 (reversed marker)
every function hooked" "$("$fpm" request "$work/fpm-many" "$work/many_hooks.php" "root=$work/roots/many")"
done
"$fpm" stop "$work/fpm-many"
check "no worker ended on a signal" "" "$(grep -i 'signal' "$work/fpm-many/fpm.log" || true)"
logged >/dev/null

# ---- one worker, tavo.action=kill: the request ends, the worker serves on

start kill 1 -d tavo.action=kill
before=$(request kill pid.php)
check "a killed request ends before the script's next line" "200" "$(request kill attack.php case=eval)"
check "and the same worker serves the next request" "$before" "$(request kill pid.php)"
check "the kill is logged" \
    "tavo: Common recognizer: rule 1001 (eval of decoded data) fired on eval() in $work/attack.php: request killed" \
    "$(logged | grep -v 'rules attached')"
"$fpm" stop "$work/fpm-kill"

# ---- a benign page, with and without the extension

with=$(start benign 1 && request benign benign.php name=alice)
"$fpm" stop "$work/fpm-benign"
mkdir -p "$work/fpm-plain"
"$fpm" start "$work/fpm-plain" -d "error_log=$log" -d display_errors=0
without=$(request plain benign.php name=alice)
"$fpm" stop "$work/fpm-plain"
check "a benign page is the same without the extension" "$without" "$with"
check "and it is what it should be" "200
hello world
hello 42
plain ran
one,two 0
shell
alice" "$without"
check "nothing was logged on the benign page" "" "$(logged | grep -v 'rules attached')"

# ---- no error_log in the master: its attach line goes to its standard
# error, which a service discards; the worker logs it at its first request,
# where php-fpm's own log (catch_workers_output) has it, once.

start nolog 1 -d error_log=
request nolog benign.php name=alice >/dev/null 2>&1
request nolog benign.php name=bob >/dev/null 2>&1
check "without error_log, the worker logs the attach line once, to php-fpm's log" "1" \
    "$(grep -c "tavo: rules attached: mapped dump $work/roots/rules/.rulesdump" "$work/fpm-nolog/fpm.log" || true)"
"$fpm" stop "$work/fpm-nolog"

# A pool with an error_log of its own: the worker logs the attach line there
# too, once; the master's log has it once.
mkdir -p "$work/fpm-pool"
"$fpm" start "$work/fpm-pool" --pool "error_log=$work/pool-errors.log" -d "extension=$ext" \
    -d "tavo.install_root=$work/roots/rules" -d "error_log=$log" -d display_errors=0 -d log_errors=1
request pool benign.php name=alice >/dev/null 2>&1
request pool benign.php name=bob >/dev/null 2>&1
check "a pool with its own error_log gets the attach line once, the master's log once" "1 1" \
    "$(grep -c 'tavo: rules attached: mapped dump' "$work/pool-errors.log" || true) $(logged | grep -c 'tavo: rules attached' || true)"
"$fpm" stop "$work/fpm-pool"

if [ $failures -ne 0 ]; then
    echo "fpm: $failures failed"
    exit 1
fi
echo "fpm: every check passed"
