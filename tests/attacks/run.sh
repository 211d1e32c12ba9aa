#!/bin/sh
# The attack corpus: each script of this folder does what one family of PHP
# compromise does (harmless payloads such as `id`, writes only into the
# corpus's own temporary folder) and names the verdict the default rules
# (rules/) must give it. Every script runs under php-cli and php-fpm, against
# the rules as a rules storage (rules file and mapped dump) and as a pattern
# database, with the default settings (tavo.action = block).
#
#   tests/attacks/run.sh BUILD_DIR [SAPI...]     (SAPIs: cli fpm; both by default)
#
# A script's header lines (comments at its top) say where and how it runs:
#   // at: www/wp-content/uploads/2024/12/shell.php   its path below the work folder
#   // expect: 21001 blocked       a verdict, in order; "none" when nothing may fire
#   // sapi: cli                   only under these SAPIs (default: all)
#   // whitelist: 22001            rules whitelisted for it (the rules whitelist file)
#   // fixture: PATH               a file it needs, holding a PHP echo of RAN
#   // malware: PATH               the same, and marked in the malware directory
#   // php-written: PATH WRITER    PATH (a fixture as above, or the script's own
#                                  path) carries the mark of PHP code that the
#                                  script WRITER wrote
#   // effect: PATH                a file below the work folder that the payload
#                                  writes (a marker, a written file, a mail in
#                                  the sink's scratch/mail.*, the listener's
#                                  scratch/listener/NAME): it must be missing or
#                                  empty after a blocked run and hold something
#                                  (or be a folder) after one that must pass;
#                                  a script that names one is judged by it, not
#                                  by RAN
#   // touched: PATH               the same, for an effect that is a file made
#                                  empty (touch, a fopen): it must be missing
#                                  after a blocked run and exist after one that
#                                  must pass (a fixture that runs makes PATH.ran
#                                  beside itself)
#   // ini: NAME=VALUE             a setting of its request (WORK: the work folder):
#                                  -d under php-cli, a .user.ini beside it under php-fpm
# A script prints RAN once its payload ran: a script expected to be blocked
# must not print it, one expected to pass must. The curl rules are also
# replayed from curl.trace.yaml with make-storage replay against both forms
# (curl is loaded only where this PHP has it), as are the other *.trace.yaml
# files (calls no PHP run here lays out).
# upload-folders.trace.yaml holds the upload folders and the folders of
# compiled PHP of other applications' layouts.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: tests/attacks/run.sh BUILD_DIR [cli|fpm]...}" && pwd)
shift
sapis=${*:-cli fpm}
tool="$build/make-storage"

"$repo/host/php/build.sh" "$build" >/dev/null
ext="$build/php-ext/modules/tavo.so"

work=
fpm_dir=
listener_pid=
cleanup() {
    if [ -n "$listener_pid" ]; then kill "$listener_pid" 2>/dev/null || true; fi
    if [ -n "$fpm_dir" ]; then "$repo/host/php/tests/fpm/fpm.sh" stop "$fpm_dir" || true; fi
    if [ -n "$work" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM
work=$(mktemp -d)
work=$(cd "$work" && pwd -P)   # the path PHP reports for the scripts
umask 022

# The default rules in both forms, and the mail sink.
"$repo/tests/default-rules-roots.sh" "$tool" "$work"

# A local listener for the network techniques: WORK/listener.port names its
# port, a request or datagram for NAME creates WORK/scratch/listener/NAME.
php -n "$here/support/listener.php" "$work" >"$work/listener.log" 2>&1 &
listener_pid=$!
for _ in $(seq 100); do
    [ -s "$work/listener.port" ] && break
    sleep 0.1
done
[ -s "$work/listener.port" ] || { echo "attack corpus: the listener did not start"; cat "$work/listener.log"; exit 1; }

corpus=$here
. "$here/site.sh"

# The rules whitelist (version 4): one record per script that names rules.
write_whitelist() {
    for script in "$here"/*.php; do
        ids=$(header "$script" whitelist)
        [ -n "$ids" ] && echo "$work/$(header "$script" at) $ids"
    done | php -n -r '
        $out = pack("V", 4);
        while (($line = fgets(STDIN)) !== false) {
            $ids = preg_split("/[\s,]+/", trim($line));
            $path = array_shift($ids);
            $out .= pack("v", strlen($path)) . $path . pack("C", count($ids));
            foreach ($ids as $id) { $out .= pack("V", (int)$id); }
        }
        file_put_contents($argv[1], $out);
        copy($argv[1], $argv[2]);
    ' "$work/roots/storage/rules_whitelist" "$work/roots/pattern-database/rules_whitelist"
}
write_whitelist

# The verdicts the extension logged: "RULE OUTCOME" per line.
verdicts() {
    sed -n 's/.*: rule \([0-9]*\) (.*) fired on .*: \([a-z ]*\)$/\1 \2/p' "$1"
}

# Removes what a script's payload would create, before it runs.
clear_effects() {
    for effect in $(header "$1" effect) $(header "$1" touched); do
        # shellcheck disable=SC2086 # a mail in the sink is a glob
        rm -rf $work/$effect
    done
}

# Whether the effect named (a path or a pattern below the work folder) was
# made: a file that holds something or a folder, or with "touched" any file.
effect_made() {
    # shellcheck disable=SC2086 # a mail in the sink is a glob
    for f in $work/$1; do
        if [ -s "$f" ] || [ -d "$f" ]; then return 0; fi
        if [ "${2:-}" = touched ] && [ -e "$f" ]; then return 0; fi
    done
    return 1
}

# A script's effects, one "KIND PATH" a line (KIND effect or touched).
effects_of() {
    for e in $(header "$1" effect); do echo "effect $e"; done
    for e in $(header "$1" touched); do echo "touched $e"; done
}

# The setting of a script's own request, or nothing.
script_ini() { header "$1" ini | sed "s|WORK|$work|g"; }

failures=0
checked=0
# Judges one run: its expected verdicts against the log and its output.
judge() {
    script=$1 label=$2 out=$3 log=$4
    expected=$(header "$script" expect | grep -v '^none$' || true)
    got=$(verdicts "$log")
    want_ran=no
    [ -z "$expected" ] && want_ran=yes
    checked=$((checked + 1))
    effects=$(effects_of "$script")
    effect_ok=yes
    if [ -n "$effects" ]; then
        # judged by what it made: every effect, or none
        ran=$want_ran
        while read -r kind effect; do
            present=no
            if effect_made "$effect" "$kind"; then present=yes; fi
            if [ $present != $want_ran ]; then effect_ok=no ran=$present; fi
        done <<EOF_EFFECTS
$effects
EOF_EFFECTS
    else
        ran=no
        grep -q '^RAN$' "$out" && ran=yes
    fi
    if [ "$got" != "$expected" ] || [ $ran != $want_ran ] || [ $effect_ok = no ]; then
        failures=$((failures + 1))
        echo "FAIL $label $(basename "$script"): expected [${expected:-none}] ran=$want_ran, got [${got:-none}] ran=$ran effect=$effect_ok"
        sed 's/^/    log: /' "$log" | head -5
        sed 's/^/    out: /' "$out" | head -5
    fi
}

# The PHP extensions whose functions and methods the rules hook, loaded
# before the extension (which wraps what is loaded when it starts) when this
# PHP has them: -n loads none.
php_extensions() {
    extdir=$(php -n -r 'echo ini_get("extension_dir");')
    for e in xml dom simplexml xmlreader xmlwriter xsl mbstring sockets zip sqlite3 pdo pdo_sqlite phar curl gd ffi; do
        if [ -f "$extdir/$e.so" ]; then echo "extension=$e"; fi
    done
}

# With "default" as the second argument, no malware directory: marks of
# written code are then only in the install root's written-code/, as on a
# default install.
settings() {
    php_extensions
    echo "extension=$ext"
    echo "tavo.install_root=$work/roots/$1"
    [ "${2:-}" = default ] || echo "tavo.malware_dir=$work/malware"
    echo "sendmail_path=$work/sendmail"
    echo "display_errors=1"
}

run_cli() {
    form=$1
    for script in "$here"/*.php; do
        only=$(header "$script" sapi)
        case " ${only:-cli} " in *" cli "*) ;; *) continue ;; esac
        at=$(header "$script" at)
        set --
        # php-cli runs as a default install does unless the script needs danger marks.
        setup=default
        [ -z "$(header "$script" malware)" ] || setup=malware
        for s in $(settings "$form" $setup); do set -- "$@" -d "$s"; done
        : >"$work/php.log"
        clear_effects "$script"
        ini=$(script_ini "$script")
        [ -z "$ini" ] || set -- "$@" -d "$ini"
        php -n "$@" -d "error_log=$work/php.log" "$work/$at" >"$work/out" 2>&1 </dev/null || true
        judge "$script" "cli/$form" "$work/out" "$work/php.log"
    done
}

run_fpm() {
    form=$1
    fpm_dir="$work/fpm"
    mkdir -p "$fpm_dir"
    # The rules storage's pool runs as a default install does (the scripts
    # that need danger marks run in the pattern database's pool only).
    setup=malware
    [ "$form" != storage ] || setup=default
    set --
    for s in $(settings "$form" $setup); do set -- "$@" -d "$s"; done
    "$repo/host/php/tests/fpm/fpm.sh" start "$fpm_dir" --children 2 "$@" -d "error_log=$work/php.log"
    for script in "$here"/*.php; do
        only=$(header "$script" sapi)
        case " ${only:-fpm} " in *" fpm "*) ;; *) continue ;; esac
        [ $setup = malware ] || [ -z "$(header "$script" malware)" ] || continue
        at=$(header "$script" at)
        : >"$work/php.log"
        clear_effects "$script"
        # A request's setting is what a .user.ini in its folder says (a
        # setting given with the request would stay with the worker).
        ini=$(script_ini "$script")
        [ -z "$ini" ] || printf '%s\n' "$ini" >"$(dirname "$work/$at")/.user.ini"
        "$repo/host/php/tests/fpm/fpm.sh" request "$fpm_dir" "$work/$at" >"$work/out" 2>&1 || true
        judge "$script" "fpm/$form" "$work/out" "$work/php.log"
    done
    "$repo/host/php/tests/fpm/fpm.sh" stop "$fpm_dir"
    fpm_dir=
}

# The curl rules through make-storage replay, whether or not curl is loaded,
# and the other calls no PHP run reaches.
for trace in "$here"/*.trace.yaml; do
for form in storage pattern-database; do
    checked=$((checked + 1))
    if ! "$tool" replay --root "$work/roots/$form" "$trace" >"$work/replay.out" 2>&1; then
        failures=$((failures + 1))
        echo "FAIL replay/$form $(basename "$trace")"
        sed 's/^/    /' "$work/replay.out"
    fi
done
done

# Without the extension every payload that names its effect has it: a
# blocked run then shows the rules stopped it, not a payload that fails.
lay_out_site
for script in "$here"/*.php; do
    [ -n "$(effects_of "$script")" ] || continue
    only=$(header "$script" sapi)
    case " ${only:-cli} " in *" cli "*) ;; *) continue ;; esac
    set --
    for s in $(php_extensions) "sendmail_path=$work/sendmail"; do set -- "$@" -d "$s"; done
    ini=$(script_ini "$script")
    [ -z "$ini" ] || set -- "$@" -d "$ini"
    clear_effects "$script"
    php -n "$@" "$work/$(header "$script" at)" >"$work/out" 2>&1 </dev/null || true
    checked=$((checked + 1))
    while read -r kind effect; do
        if ! effect_made "$effect" "$kind"; then
            failures=$((failures + 1))
            echo "FAIL without the extension $(basename "$script"): no $effect"
            sed 's/^/    out: /' "$work/out" | head -5
        fi
    done <<EOF_EFFECTS
$(effects_of "$script")
EOF_EFFECTS
done

for sapi in $sapis; do
    for form in storage pattern-database; do
        lay_out_site
        "run_$sapi" "$form"
    done
done
echo "attack corpus: $checked runs, $failures failed"
[ $failures -eq 0 ]
