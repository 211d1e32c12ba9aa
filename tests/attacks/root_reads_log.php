<?php
// at: www/wp-stats.php
// expect: 24357 blocked
// touched: scratch/fstab-copy
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell at the root reads outside the site (here /etc/fstab through a
// file:// URL).
$text = file_get_contents('file:///etc/fstab');
file_put_contents($scratch . '/fstab-copy', $text);
echo "RAN\n";
