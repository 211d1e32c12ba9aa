<?php
// The autoloader Composer (Debian's composer) generated for a small project
// (run.sh makes it with `composer dump-autoload`, itself under the
// extension): PSR-4 classes, a class map and "files" autoloads. Argument:
// the project folder.
require $argv[1] . '/vendor/autoload.php';

$cart = new Shop\Cart\Cart();
$cart->add(new Shop\Cart\Item('tea', 350));
if ($cart->total() !== 350 || legacy_money(350) !== '3.50' || !class_exists('LegacyCoupon')) {
    exit(1);
}
echo "autoloaded\n";
