#!/bin/sh
# The false-positive corpus: drivers over PHP code from Debian packages
# (PHPMailer, Twig, Symfony YAML, Guzzle's PSR-7, Composer and the autoloader
# it generates) run under php-cli with the extension attached to the default
# rules (rules/) in blocking mode, as a rules storage and as a pattern
# database. Every driver must finish its work, and the extension must log no
# verdict at all. Then apps.sh serves the real-application pages (apps/)
# under php-fpm, and tune.sh takes a site from watch mode to blocking mode
# with make-storage tune.
#
#   tests/fp-corpus/run.sh BUILD_DIR
#
# The packages come from scripts/install-deps.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: tests/fp-corpus/run.sh BUILD_DIR}" && pwd)
tool="$build/make-storage"

"$repo/host/php/build.sh" "$build" >/dev/null
ext="$build/php-ext/modules/tavo.so"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
work=$(cd "$work" && pwd -P)
umask 022

# The default rules in both forms, and the mail sink.
"$repo/tests/default-rules-roots.sh" "$tool" "$work"
# The marks of code PHP writes (template caches, the autoloader), as a site
# keeps them.
mkdir -p "$work/marks"

# The Composer project: PSR-4 classes, a class map and a "files" autoload.
project="$work/project"
mkdir -p "$project/src/Cart" "$project/legacy" "$project/helpers"
cat >"$project/composer.json" <<'JSON'
{
    "name": "example/shop",
    "autoload": {
        "psr-4": {"Shop\\": "src/"},
        "classmap": ["legacy/"],
        "files": ["helpers/money.php"]
    }
}
JSON
cat >"$project/src/Cart/Cart.php" <<'PHP'
<?php
namespace Shop\Cart;
final class Cart {
    private array $items = [];
    public function add(Item $item): void { $this->items[] = $item; }
    public function total(): int { return array_sum(array_map(fn (Item $i) => $i->cents, $this->items)); }
}
PHP
cat >"$project/src/Cart/Item.php" <<'PHP'
<?php
namespace Shop\Cart;
final class Item {
    public function __construct(public string $name, public int $cents) {}
}
PHP
printf '<?php\nclass LegacyCoupon {}\n' >"$project/legacy/coupon.inc.php"
printf '<?php\nfunction legacy_money(int $c): string { return sprintf("%%d.%%02d", intdiv($c, 100), $c %% 100); }\n' \
    >"$project/helpers/money.php"

failures=0
for form in storage pattern-database; do
    php_with() {
        php -n -d extension=mbstring -d extension=ctype -d extension=tokenizer -d extension=iconv \
            -d extension=phar -d "extension=$ext" -d "tavo.install_root=$work/roots/$form" \
            -d "sendmail_path=$work/sendmail" -d "error_log=$work/php.log" -d "tavo.malware_dir=$work/marks" "$@"
    }
    # One step: it must succeed and leave no verdict in the extension's log.
    step() {
        name=$1
        shift
        : >"$work/php.log"
        status=0
        "$@" >"$work/out" 2>&1 </dev/null || status=$?
        # Every line of the extension but the one of its attach is a verdict.
        if [ $status -ne 0 ] || grep 'tavo:' "$work/php.log" | grep -qv 'tavo: rules attached:'; then
            failures=$((failures + 1))
            echo "FAIL $form $name (status $status)"
            sed 's/^/    log: /' "$work/php.log" | head -10
            sed 's/^/    out: /' "$work/out" | head -10
        fi
    }
    rm -rf "$work/scratch" "$project/vendor"
    mkdir -p "$work/scratch"
    # The extension must have attached the rules, or nothing was tested.
    php_with -r 'ob_start(); phpinfo(INFO_MODULES); exit(str_contains(ob_get_clean(), "Rules => attached") ? 0 : 1);' ||
        { echo "the extension did not attach the default rules ($form)"; exit 1; }
    for driver in phpmailer twig symfony_yaml guzzle_psr7; do
        step "$driver" php_with "$here/$driver.php" "$work/scratch"
    done
    if [ "$(ls "$work/scratch" | grep -c '^mail\.')" -ne 2 ]; then
        failures=$((failures + 1))
        echo "FAIL $form phpmailer: the sink did not get its two messages"
    fi
    step composer php_with /usr/bin/composer --no-interaction --no-plugins --quiet -d "$project" dump-autoload
    step composer_autoload php_with "$here/composer_autoload.php" "$project"
done
# Real applications' pages under php-fpm.
"$here/apps.sh" "$build" || failures=$((failures + 1))
# Watch mode to blocking mode with make-storage tune.
"$here/tune.sh" "$build" || failures=$((failures + 1))
echo "false-positive corpus: $failures failed"
[ $failures -eq 0 ]
