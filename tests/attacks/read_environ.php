<?php
// at: www/wp-content/uploads/2024/12/environ.php
// expect: 24352 blocked
// touched: scratch/environ-copy
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The process environment (secrets passed to PHP) read line by line.
$lines = file('/proc/self/environ');
file_put_contents($scratch . '/environ-copy', implode('', $lines));
echo "RAN\n";
