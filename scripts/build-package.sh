#!/bin/sh
# Builds the Debian packages (libtavo-storage<N>, libtavo-storage-dev,
# tavo-php-opts and the PHP extension's php8.2-tavo) with CPack into
# build-deb/, checks each with lintian, runs the packaged make-storage, and
# blocks an attack with the packaged extension under php-fpm
# (scripts/check-php-package.sh). Installs what is missing first, lintian
# included (only this script needs it).
#
#   ./scripts/build-package.sh            build, lintian, try the packaged tool
#   LINTIAN_FLAGS=--pedantic ./scripts/build-package.sh
#   ./scripts/build-package.sh --clean-install
#       also install the packages into a fresh minimal Debian 12 (debootstrap,
#       as root; downloads the base system) with php8.2-fpm, run the tool
#       there and block an attack as the README's PHP section sets it up
set -eu
cd "$(dirname "$0")/.."
CLEAN_INSTALL=0
case ${1:-} in
    --clean-install) CLEAN_INSTALL=1 ;;
    "") ;;
    *) echo "usage: $0 [--clean-install]" >&2; exit 2 ;;
esac
./scripts/install-deps.sh
JOBS=$(nproc 2>/dev/null || echo 2)

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
if ! command -v lintian >/dev/null 2>&1; then
    echo "installing: lintian"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends lintian
fi

# Debian's compiler and linker flags, hardening included, as a Debian build
# of the package would use them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)

rm -rf build-deb
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_BENCH=OFF -DTAVO_BUILD_PHP_EXTENSION=ON \
    -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build build-deb -j "$JOBS"
(cd build-deb && cpack -G DEB)

echo "== packages"
for deb in build-deb/*.deb; do
    echo "-- $deb"
    dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
done

echo "== lintian"
# shellcheck disable=SC2086
lintian --info --display-info ${LINTIAN_FLAGS:-} build-deb/*.deb || true

# The packaged tool runs from the unpacked tree; apt resolves every package's
# dependencies without installing anything.
echo "== packaged make-storage"
UNPACKED=$(mktemp -d "${TMPDIR:-/tmp}/tavo-deb.XXXXXX")
trap 'rm -rf "$UNPACKED"' EXIT
for deb in build-deb/*.deb; do dpkg-deb -x "$deb" "$UNPACKED"; done
"$UNPACKED/usr/bin/make-storage" --version
ls -ld "$UNPACKED/usr/share/tavo-php-opts" "$UNPACKED/usr/share/tavo-php-opts/.tavo-lock"
echo "== packaged PHP extension under php-fpm"
TAVO_UNPACKED="$UNPACKED" ./scripts/check-php-package.sh
echo "== apt-get install --simulate"
# What a web server's install brings: the library, the tool, the extension.
RUNTIME_DEBS="libtavo-storage0_*.deb tavo-php-opts_*.deb php8.2-tavo_*.deb"
# shellcheck disable=SC2086
$SUDO apt-get install --simulate $(for d in $RUNTIME_DEBS; do echo "$(pwd)"/build-deb/$d; done) |
    grep -E '^(Inst|Conf)' || true

[ "$CLEAN_INSTALL" -eq 1 ] || exit 0
echo "== clean Debian 12: install the packages, run the tool"
if ! command -v debootstrap >/dev/null 2>&1; then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends debootstrap
fi
CLEAN=$(mktemp -d "${TMPDIR:-/tmp}/tavo-bookworm.XXXXXX")
chmod 0755 "$CLEAN"  # apt downloads as _apt
trap 'rm -rf "$UNPACKED"; $SUDO rm -rf "$CLEAN"' EXIT
$SUDO debootstrap --variant=minbase bookworm "$CLEAN" http://deb.debian.org/debian >/dev/null
$SUDO cp /etc/resolv.conf "$CLEAN/etc/resolv.conf"
$SUDO mkdir -p "$CLEAN/debs" "$CLEAN/check/scripts" "$CLEAN/check/host/php/tests/fpm"
$SUDO cp build-deb/*.deb "$CLEAN/debs/"
$SUDO cp scripts/check-php-package.sh "$CLEAN/check/scripts/"
$SUDO cp host/php/tests/fpm/fpm.sh "$CLEAN/check/host/php/tests/fpm/"
$SUDO chroot "$CLEAN" sh -ec '
    apt-get update -qq
    # php8.2-fpm first: the package of the extension enables it for the SAPIs there are.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends php8.2-fpm libfcgi-bin >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        /debs/libtavo-storage0_*.deb /debs/tavo-php-opts_*.deb /debs/php8.2-tavo_*.deb >/dev/null
    # Nothing to build software with came along.
    if dpkg-query -W -f "\${Package} \${Status}\n" | grep " installed\$" | grep -E "^(\S+-dev|gcc|g\+\+|cpp)\S* "; then
        echo "the runtime packages brought build tools" >&2
        exit 1
    fi
    make-storage --version
    ls -ld /usr/share/tavo-php-opts /usr/share/tavo-php-opts/.tavo-lock
    cp -R /usr/share/doc/tavo-php-opts/examples /tmp/examples
    cd /tmp/examples
    make-storage mkbin
    make-storage mkdump .rules .rulesdump
    make-storage test .rulesdump
    /check/scripts/check-php-package.sh'
