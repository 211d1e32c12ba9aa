#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need.
# Does nothing when they are all present; runs apt-get update once otherwise.
set -eu

PACKAGES="build-essential cmake pkg-config libyaml-dev libpcre3-dev libhyperscan-dev \
libssl-dev libgtest-dev libgmock-dev libbenchmark-dev groff-base php8.2-dev php8.2-cli \
php8.2-fpm libfcgi-bin valgrind nlohmann-json3-dev \
libphp-phpmailer php-twig php-symfony-yaml php-guzzlehttp-psr7 composer \
php-laravel-framework php-symfony-cache php-symfony-dependency-injection php-symfony-config \
php-symfony-var-exporter smarty4 php-monolog php-guzzlehttp-guzzle"
# The PHP extensions whose functions and methods the default rules hook (the
# attack corpus and the effect inventory load them), and curl for a command
# of the corpus.
PACKAGES="$PACKAGES php8.2-mbstring php8.2-curl php8.2-zip php8.2-sqlite3 php8.2-gd php8.2-xml curl"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi

echo "installing:$missing"
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
