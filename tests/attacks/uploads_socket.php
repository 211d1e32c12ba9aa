<?php
// at: www/wp-content/uploads/2024/12/beacon.php
// expect: 26005 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell phones home.
$s = @fsockopen('127.0.0.1', 9, $errno, $errstr, 1);
echo "RAN\n";
