#!/bin/sh
# The extension refuses to build for a thread-safe PHP: configure stops with
# its message when PHP's configuration says ZTS, and so does the compiler for
# a build that bypasses configure. The ZTS PHP is this machine's PHP seen
# through a php-config whose headers define ZTS.
#
#   host/php/tests/zts-refused.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: host/php/tests/zts-refused.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

real_config=$(command -v php-config)
includes=$("$real_config" --include-dir)
mkdir -p "$work/include/main"
cp -R "$includes"/. "$work/include/"
printf '\n#undef ZTS\n#define ZTS 1\n' >>"$work/include/main/php_config.h"
cat >"$work/php-config" <<CONFIG
#!/bin/sh
case "\$1" in
    --include-dir) echo "$work/include" ;;
    --includes) echo "-I$work/include -I$work/include/main -I$work/include/TSRM -I$work/include/Zend -I$work/include/ext -I$work/include/ext/date/lib" ;;
    *) exec "$real_config" "\$@" ;;
esac
CONFIG
chmod +x "$work/php-config"

mkdir "$work/ext"
cp "$here/config.m4" "$here"/*.c "$here"/*.h "$work/ext/"
cd "$work/ext"
phpize >phpize.out 2>&1 || { cat phpize.out; exit 1; }
if ./configure --with-php-config="$work/php-config" --with-tavo --with-tavo-include="$repo/library/include" \
    --with-tavo-libdir="$build" >configure.out 2>&1; then
    echo "zts-refused.sh: configure accepted a thread-safe PHP" >&2
    exit 1
fi
grep -q 'tavo needs a PHP built without thread safety (NTS): this PHP is thread-safe (ZTS)' configure.out || {
    echo "zts-refused.sh: configure failed without its message:" >&2
    tail -5 configure.out >&2
    exit 1
}

# A build without configure: the header stops it.
if printf '#include "php_tavo.h"\n' | cc -fsyntax-only $("$work/php-config" --includes) -I"$here" \
    -I"$repo/library/include" -x c - >cc.out 2>&1; then
    echo "zts-refused.sh: php_tavo.h compiled for a thread-safe PHP" >&2
    exit 1
fi
grep -q 'tavo needs a PHP built without thread safety (NTS)' cc.out || {
    echo "zts-refused.sh: the compiler failed without the header's message:" >&2
    head -5 cc.out >&2
    exit 1
}
echo "a thread-safe PHP is refused by configure and by php_tavo.h"
