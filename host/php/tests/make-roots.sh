#!/bin/sh
# Lays out the install roots and files the .phpt suite runs against, in the
# folder the tests run in:
#
#   roots/rules/   the fixture rules built by make-storage (rules file and
#                  mapped dump), a whitelist that lets rule 1001 pass in
#                  whitelisted.php, and script rules for script_rule_own.php
#   roots/empty/   an install root without rules
#   roots/damaged/ a rules file cut short, without its dump
#   roots/writable/ the fixture rules, every file writable by others
#   malware/       danger marks: an entry named by the SHA-256 of marked.inc's path
#   *.inc          files the tests include
#
#   make-roots.sh MAKE_STORAGE FIXTURES_DIR WORK_DIR [pattern-database]
#
# With "pattern-database", roots/rules holds the pattern database that
# make-storage mkpd --partial writes from the same sources (".rules.v2") in
# place of the rules file and its dump. The database cannot carry rule 1007
# (a "target" rule), which it leaves out; that rule alone.
set -eu
tool=$1
fixtures=$2
work=$3
form=${4:-storage}
umask 022   # the library passes over installation files others can write

rules="$work/roots/rules"
mkdir -p "$rules/phptavorin.compiled.rules" "$work/roots/empty" "$work/malware" "$work/build"
: >"$rules/.tavo-lock"
: >"$work/roots/empty/.tavo-lock"

# The rules file and its mapped dump, which the attach prefers.
cp "$fixtures/rules/"* "$work/build/"
(cd "$work/build" && "$tool" mkbin >mkbin.out 2>&1) || { cat "$work/build/mkbin.out"; exit 1; }
cp "$work/build/.rules" "$rules/.rules"
(cd "$rules" && "$tool" mkdump .rules .rulesdump >/dev/null)

# Unusable installations: the attach must refuse them.
mkdir -p "$work/roots/damaged" "$work/roots/writable"
: >"$work/roots/damaged/.tavo-lock"
head -c 1000 "$rules/.rules" >"$work/roots/damaged/.rules"
cp "$rules/.tavo-lock" "$rules/.rules" "$rules/.rulesdump" "$work/roots/writable/"
chmod 0666 "$work/roots/writable/.rules" "$work/roots/writable/.rulesdump"

if [ "$form" = pattern-database ]; then
    (cd "$work/build" && "$tool" mkpd --partial >mkpd.out 2>&1) || { cat "$work/build/mkpd.out"; exit 1; }
    left_out=$(grep -o '^\[0253\] Rule [0-9]*' "$work/build/mkpd.out" | tr '\n' ' ')
    if [ "$left_out" != "[0253] Rule 1007 " ]; then
        echo "make-roots.sh: mkpd --partial left out other rules than 1007:" >&2
        cat "$work/build/mkpd.out" >&2
        exit 1
    fi
    rm "$rules/.rules" "$rules/.rulesdump"
    cp "$work/build/.rules.v2" "$rules/.rules.v2"
fi

# Script rules for one script of the suite.
sed "s|@DIR@|$work|g" "$fixtures/script-rules.yaml.in" >"$work/build/script-rules.yaml"
(cd "$rules/phptavorin.compiled.rules" && "$tool" mksbins "$work/build/script-rules.yaml" >/dev/null)

# Whitelist, version 4: one record for whitelisted.php holding rule 1001.
php -n -r '
    $path = $argv[2];
    file_put_contents($argv[1], pack("V", 4) . pack("v", strlen($path)) . $path . pack("C", 1) . pack("V", 1001));
' "$rules/rules_whitelist" "$work/whitelisted.php"

# Danger marks are entries named by the hex SHA-256 of a file's path.
cp "$fixtures"/*.inc "$work/"
mark=$(printf '%s' "$work/marked.inc" | sha256sum | cut -d' ' -f1)
: >"$work/malware/$mark"
