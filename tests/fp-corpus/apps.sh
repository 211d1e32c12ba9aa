#!/bin/sh
# The real-application pages of the false-positive corpus (apps/): code of
# Debian's packages (Laravel's Blade, Symfony's caches and container dumper,
# Smarty, Twig with its cache in Drupal's PHP storage, Monolog, Guzzle) and
# the calls of MediaWiki, WordPress and Moodle from their own file names,
# served by php-fpm in blocking mode. Each page is requested twice (its
# caches cold, then warm) without the extension, then with it against the
# default rules (rules/) as a rules storage and as a pattern database, each
# time in a fresh copy of the site: every response must be a 200 with the
# same body as without the extension, and the extension must log no verdict.
#
#   tests/fp-corpus/apps.sh BUILD_DIR
#
# A file's header lines say where it lies below the site's folder
# (// at: PATH) and whether it is a page that is requested (// page).
# KEEP=1 leaves the work folder (the responses, the log) for a look.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: tests/fp-corpus/apps.sh BUILD_DIR}" && pwd)
tool="$build/make-storage"
fpm="$repo/host/php/tests/fpm/fpm.sh"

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

"$repo/tests/default-rules-roots.sh" "$tool" "$work"

header() { sed -n "s|^// $2: *||p" "$1"; }
sources=$(find "$here/apps" -name '*.php' | sort)
pages=$(for f in $sources; do if grep -q '^// page$' "$f"; then header "$f" at; fi; done)

lay_out_site() {
    rm -rf "$work/site" "$work/tmp"
    mkdir -p "$work/site" "$work/tmp"
    for f in $sources; do
        at=$(header "$f" at)
        mkdir -p "$(dirname "$work/site/$at")"
        cp "$f" "$work/site/$at"
    done
    printf '%s\n' '<?php ob_start(); phpinfo(INFO_MODULES); echo preg_match("/^Rules\\s*attached/m", strip_tags(ob_get_clean())) ? "attached" : "not attached";' \
        >"$work/site/probe.php"
}

# Serves every page twice in a fresh site: LABEL, then the -d settings.
serve() {
    label=$1
    shift
    lay_out_site
    mkdir -p "$work/fpm" "$work/out/$label"
    : >"$work/php.log"
    "$fpm" start "$work/fpm" -d extension=mbstring -d extension=ctype -d extension=tokenizer -d extension=iconv \
        -d "sys_temp_dir=$work/tmp" -d "error_log=$work/php.log" -d log_errors=1 -d display_errors=0 "$@"
    for round in 1 2; do
        for page in $pages; do
            "$fpm" request "$work/fpm" "$work/site/$page" >"$work/out/$label/$(echo "$page" | tr / _).$round" 2>&1 || true
        done
    done
    "$fpm" request "$work/fpm" "$work/site/probe.php" >"$work/out/$label/probe" 2>&1 || true
    "$fpm" stop "$work/fpm"
}

failures=0
serve reference
for form in storage pattern-database; do
    serve "$form" -d "extension=$ext" -d "tavo.install_root=$work/roots/$form"
    if [ "$(sed -n 2p "$work/out/$form/probe")" != attached ]; then
        failures=$((failures + 1))
        echo "FAIL $form: the extension did not attach the default rules"
    fi
    for round in 1 2; do
        for page in $pages; do
            name="$(echo "$page" | tr / _).$round"
            ref="$work/out/reference/$name"
            got="$work/out/$form/$name"
            if [ "$(head -1 "$ref")" != 200 ] || ! cmp -s "$ref" "$got"; then
                failures=$((failures + 1))
                echo "FAIL $form $page (request $round): not the page served without the extension"
                diff "$ref" "$got" | head -10 | sed 's/^/    /'
            fi
        done
    done
    # Every line of the extension but the one of its attach is a verdict.
    if grep 'tavo:' "$work/php.log" | grep -qv 'tavo: rules attached:'; then
        failures=$((failures + 1))
        echo "FAIL $form: verdicts logged"
        grep 'tavo:' "$work/php.log" | grep -v 'tavo: rules attached:' | head -10 | sed 's/^/    /'
    fi
done
echo "real-application pages: $(echo "$pages" | wc -w) pages, $failures failed"
[ $failures -eq 0 ]
