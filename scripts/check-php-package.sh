#!/bin/sh
# From the packages to a blocked attack, as the README's PHP section sets up
# a php-fpm site: the example rules built with make-storage into the install
# root with their mapped dump, php-fpm started with the extension, one page
# that runs an eval of decoded code (blocked) and one that does not (runs).
#
#   scripts/check-php-package.sh
#       on a machine where the packages are installed (php8.2-tavo enabled by
#       its package, make-storage, the examples in /usr/share/doc): php-fpm
#       reads PHP's own php.ini and conf.d; the rules go to
#       /usr/share/tavo-php-opts/.
#
#   TAVO_UNPACKED=DIR scripts/check-php-package.sh
#       with the packages unpacked into DIR (dpkg-deb -x) instead: the tool,
#       the library, the extension and the examples come from DIR, the rules
#       go to a temporary install root.
#
# Needs php8.2-fpm and cgi-fcgi (libfcgi-bin). Exits 0 when the attack was
# blocked and the benign page ran.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
fpm="$here/../host/php/tests/fpm/fpm.sh"

work=$(mktemp -d)
cleanup() {
    "$fpm" stop "$work/fpm" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if [ -n "${TAVO_UNPACKED:-}" ]; then
    unpacked=$(cd "$TAVO_UNPACKED" && pwd)
    tool="$unpacked/usr/bin/make-storage"
    examples="$unpacked/usr/share/doc/tavo-php-opts/examples"
    root="$work/root"
    mkdir -p "$root"
    : >"$root/.tavo-lock"
    LD_LIBRARY_PATH="$unpacked/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
    export LD_LIBRARY_PATH
    php_settings="-n"
    set -- -d "extension=$(echo "$unpacked"/usr/lib/php/*/tavo.so)" -d "tavo.install_root=$root"
else
    tool=make-storage
    examples=/usr/share/doc/tavo-php-opts/examples
    root=/usr/share/tavo-php-opts
    php_settings=--system-ini
    set --
fi

echo "== the example rules into $root"
mkdir -p "$work/rules"
cp -R "$examples/." "$work/rules/"
(cd "$work/rules" && "$tool" mkbin) 2>&1 | grep -v '^Array' || true
[ -s "$work/rules/.rules" ] || { echo "mkbin built nothing" >&2; exit 1; }
cp "$work/rules/.rules" "$root/.rules.tmp"
mv "$root/.rules.tmp" "$root/.rules"
(cd "$root" && "$tool" mkdump .rules .rulesdump)

echo "== php-fpm with the extension"
# The example rules stop at request start every script that is not on
# their exclude list: the pages are at a path the list names.
pages="$work/site/wp-content"
mkdir -p "$pages" "$work/fpm"
cat >"$pages/advanced-cache.php" <<'EOF'
<?php
try {
    eval(base64_decode('ZWNobyAiYXR0YWNrIHJhblxuIjs=')); // echo "attack ran\n";
} catch (Error $e) {
    echo $e->getMessage(), "\n";
}
echo strrev('egap'), "\n";
EOF
if [ "$php_settings" = -n ]; then
    "$fpm" start "$work/fpm" "$@" -d "error_log=$work/php.log"
else
    "$fpm" start "$work/fpm" --system-ini -d "error_log=$work/php.log"
fi
out=$("$fpm" request "$work/fpm" "$pages/advanced-cache.php")
"$fpm" stop "$work/fpm"
printf '%s\n' "$out"
cat "$work/php.log"
expected="200
tavo: eval() blocked by rule 1001 (eval of decoded data)
page"
if [ "$out" != "$expected" ]; then
    echo "== FAIL: the attack was not blocked as expected" >&2
    exit 1
fi
grep -q 'tavo: rules attached: rules storage' "$work/php.log" || { echo "== FAIL: no attach line" >&2; exit 1; }
echo "== the attack was blocked; the page ran"
