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
# A script prints RAN once its payload ran: a script expected to be blocked
# must not print it, one expected to pass must. The curl rules, which no
# script reaches (no curl extension is loaded), are replayed from
# curl.trace.yaml with make-storage replay against both forms.
# upload-folders.trace.yaml, replayed the same way, holds the upload folders and
# the folders of compiled PHP of other applications' layouts.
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
cleanup() {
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

header() { sed -n "s|^// $2: *||p" "$1"; }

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

# A fresh site: the scripts at their places, their fixtures and marks.
lay_out_site() {
    rm -rf "$work/www" "$work/scratch" "$work/malware"
    mkdir -p "$work/www" "$work/scratch" "$work/malware"
    for script in "$here"/*.php; do
        at=$(header "$script" at)
        mkdir -p "$(dirname "$work/$at")"
        cp "$script" "$work/$at"
        for kind in fixture malware; do
            header "$script" $kind | while read -r path; do
                mkdir -p "$(dirname "$work/$path")"
                printf '<?php echo "RAN\\n";\n' >"$work/$path"
                if [ $kind = malware ]; then
                    : >"$work/malware/$(printf '%s' "$work/$path" | sha256sum | cut -d' ' -f1)"
                fi
            done
        done
    done
}

# The verdicts the extension logged: "RULE OUTCOME" per line.
verdicts() {
    sed -n 's/.*: rule \([0-9]*\) (.*) fired on .*: \([a-z ]*\)$/\1 \2/p' "$1"
}

failures=0
checked=0
# Judges one run: its expected verdicts against the log and its output.
judge() {
    script=$1 label=$2 out=$3 log=$4
    expected=$(header "$script" expect | grep -v '^none$' || true)
    got=$(verdicts "$log")
    ran=no
    grep -q '^RAN$' "$out" && ran=yes
    want_ran=no
    [ -z "$expected" ] && want_ran=yes
    checked=$((checked + 1))
    if [ "$got" != "$expected" ] || [ $ran != $want_ran ]; then
        failures=$((failures + 1))
        echo "FAIL $label $(basename "$script"): expected [${expected:-none}] ran=$want_ran, got [${got:-none}] ran=$ran"
        sed 's/^/    log: /' "$log" | head -5
        sed 's/^/    out: /' "$out" | head -5
    fi
}

settings() {
    echo "extension=$ext"
    echo "tavo.install_root=$work/roots/$1"
    echo "tavo.malware_dir=$work/malware"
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
        for s in $(settings "$form"); do set -- "$@" -d "$s"; done
        : >"$work/php.log"
        php -n "$@" -d "error_log=$work/php.log" "$work/$at" >"$work/out" 2>&1 </dev/null || true
        judge "$script" "cli/$form" "$work/out" "$work/php.log"
    done
}

run_fpm() {
    form=$1
    fpm_dir="$work/fpm"
    mkdir -p "$fpm_dir"
    set --
    for s in $(settings "$form"); do set -- "$@" -d "$s"; done
    "$repo/host/php/tests/fpm/fpm.sh" start "$fpm_dir" --children 2 "$@" -d "error_log=$work/php.log"
    for script in "$here"/*.php; do
        only=$(header "$script" sapi)
        case " ${only:-fpm} " in *" fpm "*) ;; *) continue ;; esac
        at=$(header "$script" at)
        : >"$work/php.log"
        "$repo/host/php/tests/fpm/fpm.sh" request "$fpm_dir" "$work/$at" >"$work/out" 2>&1 || true
        judge "$script" "fpm/$form" "$work/out" "$work/php.log"
    done
    "$repo/host/php/tests/fpm/fpm.sh" stop "$fpm_dir"
    fpm_dir=
}

# The curl rules through make-storage replay (no curl extension is loaded).
for form in storage pattern-database; do
    checked=$((checked + 1))
    if ! "$tool" replay --root "$work/roots/$form" "$here/curl.trace.yaml" >"$work/replay.out" 2>&1; then
        failures=$((failures + 1))
        echo "FAIL replay/$form curl.trace.yaml"
        sed 's/^/    /' "$work/replay.out"
    fi
done

# Upload folders and folders of compiled PHP in other applications' layouts.
for form in storage pattern-database; do
    checked=$((checked + 1))
    if ! "$tool" replay --root "$work/roots/$form" "$here/upload-folders.trace.yaml" >"$work/replay.out" 2>&1; then
        failures=$((failures + 1))
        echo "FAIL replay/$form upload-folders.trace.yaml"
        grep -v ': .*: \(nothing\|rule [0-9]*,.*\)$' "$work/replay.out" | sed 's/^/    /'
    fi
done

for sapi in $sapis; do
    for form in storage pattern-database; do
        lay_out_site
        "run_$sapi" "$form"
    done
done
echo "attack corpus: $checked runs, $failures failed"
[ $failures -eq 0 ]
