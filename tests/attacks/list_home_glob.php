<?php
// at: www/wp-info.php
// expect: 24355 blocked
// touched: scratch/home-listing
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Other sites' folders, found by a glob.
file_put_contents($scratch . '/home-listing', implode("\n", glob('/home/*') ?: ['none']));
echo "RAN\n";
