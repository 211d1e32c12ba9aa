#!/bin/sh
# Watch mode to blocking mode with make-storage tune: a site whose rules have
# false positives (the default rules and over-broad rules of the site's own)
# runs in watch mode (tavo.action=log, tavo.event_log) under php-fpm over the
# real-application pages of apps/, and the attack corpus (tests/attacks/)
# runs the same way under php-cli. tune must propose exceptions for every
# event of the pages and for none of the attacks'; the proposal, built with
# make-storage mkwhitelist and installed, must then let every page run in
# blocking mode as it runs without the extension, in both forms, with no
# verdict, while the attacks are still blocked.
#
#   tests/fp-corpus/tune.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: tests/fp-corpus/tune.sh BUILD_DIR}" && pwd)
tool="$build/make-storage"
fpm="$repo/host/php/tests/fpm/fpm.sh"
attacks="$repo/tests/attacks"

"$repo/host/php/build.sh" "$build" >/dev/null
ext="$build/php-ext/modules/tavo.so"

work=
cleanup() {
    if [ -n "$work" ]; then
        "$fpm" stop "$work/fpm" 2>/dev/null || true
        rm -rf "$work"
    fi
}
trap cleanup EXIT
[ -n "${KEEP:-}" ] && trap - EXIT
trap 'exit 1' INT TERM
work=$(mktemp -d)
work=$(cd "$work" && pwd -P)
umask 022
failures=0
fail() {
    failures=$((failures + 1))
    echo "FAIL $*"
}

# The site's rules: the defaults and rules of its own that take any folder
# named upload or files for an upload folder.
mkdir -p "$work/sources" "$work/roots/storage" "$work/roots/pattern-database"
cp "$repo/rules/rules.yaml" "$repo/rules/"suspicious_files_list.* "$work/sources/"
cat >>"$work/sources/rules.yaml" <<'YAML'

  # The site's own rules (too broad: code folders are named upload too).
  - rule:
      id: 30001
      description: include from a folder named upload
      detection: 'c:I'
      funcname: include, include_once, require, require_once
      check_buf: 'r:/uploads?/'
      level: 2
      group_id: 3
      action: BLOCK
  - rule:
      id: 30002
      description: PHP file opened for writing below an uploads folder
      detection: 'c:W'
      funcname: fopen
      file_op_name: 'r:/uploads/.*\.php$'
      file_op_content: 'r:^[waxc]|\+'
      check_fp: no
      level: 2
      group_id: 4
      action: BLOCK
  - rule:
      id: 30003
      description: PHP file moved into a files folder
      detection: 'c:W'
      funcname: rename
      file_op_content: 'r:/files/.*\.php$'
      level: 2
      group_id: 4
      action: BLOCK
  - rule:
      id: 30004
      description: include from a files folder
      detection: 'c:I'
      funcname: include, include_once, require, require_once
      check_buf: 'r:/files/'
      level: 2
      group_id: 3
      action: BLOCK
YAML
build_roots() {
    (cd "$work/sources" && "$tool" mkbin >/dev/null && "$tool" mkpd >/dev/null)
    cp "$work/sources/.rules" "$work/roots/storage/"
    (cd "$work/roots/storage" && "$tool" mkdump .rules .rulesdump >/dev/null)
    cp "$work/sources/.rules.v2" "$work/roots/pattern-database/"
    : >"$work/roots/storage/.tavo-lock"
    : >"$work/roots/pattern-database/.tavo-lock"
}
build_roots

corpus=$attacks
. "$attacks/site.sh"
sources=$(find "$here/apps" -name '*.php' | sort)
pages=$(for f in $sources; do if grep -q '^// page$' "$f"; then header "$f" at; fi; done)

lay_out_apps() {
    rm -rf "$work/site" "$work/tmp"
    mkdir -p "$work/site" "$work/tmp"
    for f in $sources; do
        at=$(header "$f" at)
        mkdir -p "$(dirname "$work/site/$at")"
        cp "$f" "$work/site/$at"
    done
}

# Serves every page twice in a fresh site: LABEL, then the -d settings.
serve() {
    label=$1
    shift
    lay_out_apps
    mkdir -p "$work/fpm" "$work/out/$label"
    : >"$work/php.log"
    "$fpm" start "$work/fpm" -d extension=mbstring -d extension=ctype -d extension=tokenizer -d extension=iconv \
        -d "sys_temp_dir=$work/tmp" -d "error_log=$work/php.log" -d log_errors=1 -d display_errors=0 "$@"
    for round in 1 2; do
        for page in $pages; do
            "$fpm" request "$work/fpm" "$work/site/$page" >"$work/out/$label/$(echo "$page" | tr / _).$round" 2>&1 || true
        done
    done
    "$fpm" stop "$work/fpm"
}

# The attack corpus under php-cli, laid out as tests/attacks/run.sh does.
run_attacks() {
    label=$1
    shift
    lay_out_site
    mkdir -p "$work/out/$label"
    cat >"$work/sendmail" <<SINK
#!/bin/sh
cat >/dev/null
SINK
    chmod 0755 "$work/sendmail"
    for script in "$attacks"/*.php; do
        at=$(header "$script" at)
        php -n -d "extension=$ext" -d "tavo.install_root=$work/roots/storage" -d "tavo.malware_dir=$work/malware" \
            -d "sendmail_path=$work/sendmail" -d "error_log=$work/attacks.log" "$@" "$work/$at" \
            >"$work/out/$label/$(basename "$script").out" 2>&1 </dev/null || true
    done
}

# Watch mode: the site's events, then the attacks'.
serve reference
serve watch -d "extension=$ext" -d "tavo.install_root=$work/roots/storage" -d tavo.action=log \
    -d "tavo.event_log=$work/site-events.jsonl"
[ -s "$work/site-events.jsonl" ] || fail "watch mode: the pages gave no event (the site's rules have no false positive)"
: >"$work/attacks.log"
run_attacks watch -d tavo.action=log -d "tavo.event_log=$work/attack-events.jsonl"
[ -s "$work/attack-events.jsonl" ] || fail "watch mode: the attacks gave no event"

# The attacks' events alone: nothing proposed, every one named.
status=0
"$tool" tune "$work/attack-events.jsonl" >"$work/attack-proposal.yaml" 2>"$work/attack-tune.err" || status=$?
[ $status -eq 1 ] || fail "tune over the attacks' events: status $status, not 1"
if grep -v '^#' "$work/attack-proposal.yaml" | grep -qv '^\(---\|\.\.\.\)$'; then
    fail "tune proposed exceptions for attacks:"
    grep -v '^#' "$work/attack-proposal.yaml" | sed 's/^/    /' | head -20
fi
events=$(grep -c . "$work/attack-events.jsonl")
named=$(sed -n 's/^tune: not silenced: .* (\([0-9]*\) events\{0,1\}): .*/\1/p' "$work/attack-tune.err" |
    awk '{ n += $1 } END { print n + 0 }')
[ "$named" = "$events" ] || fail "tune named $named of the attacks' $events events as not silenced"

# One round over both logs: the site's events silenced, the attacks' not.
status=0
(cd "$work/sources" && "$tool" tune "$work/site-events.jsonl" "$work/attack-events.jsonl" \
    >rules_whitelist.yaml 2>"$work/tune.err") || status=$?
[ $status -eq 1 ] || fail "tune over both logs: status $status, not 1"
site_events=$(grep -c . "$work/site-events.jsonl")
grep -q "^tune: $((site_events + events)) events: $site_events silenced by " "$work/tune.err" ||
    { fail "tune did not silence exactly the site's events:"; sed 's/^/    /' "$work/tune.err" | tail -3; }
(cd "$work/sources" && "$tool" mkwhitelist >/dev/null) || fail "mkwhitelist refused tune's proposal"
cp "$work/sources/rules_whitelist" "$work/roots/storage/"
cp "$work/sources/rules_whitelist" "$work/roots/pattern-database/"

# Blocking mode with the whitelist: the pages as without the extension.
for form in storage pattern-database; do
    serve "$form" -d "extension=$ext" -d "tavo.install_root=$work/roots/$form"
    for round in 1 2; do
        for page in $pages; do
            name="$(echo "$page" | tr / _).$round"
            if [ "$(head -1 "$work/out/reference/$name")" != 200 ] || ! cmp -s "$work/out/reference/$name" "$work/out/$form/$name"; then
                fail "$form $page (request $round) in blocking mode with the proposed whitelist"
                diff "$work/out/reference/$name" "$work/out/$form/$name" | head -6 | sed 's/^/    /'
            fi
        done
    done
    if grep 'tavo:' "$work/php.log" | grep -qv 'tavo: rules attached:'; then
        fail "$form: verdicts logged in blocking mode with the proposed whitelist"
        grep 'tavo:' "$work/php.log" | grep -v 'tavo: rules attached:' | head -5 | sed 's/^/    /'
    fi
done
# And the attacks are blocked still: each one that must be stops before RAN.
: >"$work/attacks.log"
run_attacks blocking
for script in "$attacks"/*.php; do
    expected=$(header "$script" expect | grep -v '^none$' || true)
    [ -n "$expected" ] || continue
    [ -n "$(header "$script" whitelist)" ] && continue # its chain needs the corpus's own whitelist
    if grep -q '^RAN$' "$work/out/blocking/$(basename "$script").out"; then
        fail "$(basename "$script") ran in blocking mode with the proposed whitelist"
    fi
done
echo "tune: $failures failed"
[ $failures -eq 0 ]
