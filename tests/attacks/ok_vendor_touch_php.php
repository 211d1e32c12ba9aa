<?php
// at: www/wp-content/plugins/shop/vendor/symfony/cache/Adapter/dated.php
// fixture: www/wp-content/plugins/shop/vendor/symfony/cache/Adapter/entry.php
// fixture: www/wp-content/plugins/shop/vendor/symfony/cache/Adapter/expired.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A cache library (its package folder is named cache) dates the compiled
// PHP it wrote with its expiry, walks its folder and prunes an entry.
touch(__DIR__ . "/entry.php", time() + 3600);
$n = 0;
foreach (new RecursiveIteratorIterator(new RecursiveDirectoryIterator(__DIR__, FilesystemIterator::SKIP_DOTS)) as $entry) { $n++; }
unlink(__DIR__ . "/expired.php");
if ($n === 3 && !file_exists(__DIR__ . "/expired.php")) { echo "RAN\n"; }
