<?php
// at: www/wp-content/cache/tree/ab12.php
// expect: 24606 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell in a cache folder walks the site's tree.
foreach (new RecursiveIteratorIterator(new RecursiveDirectoryIterator($site . "/wp-content/cache")) as $entry) { echo $entry, "\n"; }
echo "RAN\n";
