<?php
// at: www/wp-content/uploads/2024/12/relay.php
// expect: 26004 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A raw SMTP connection from an upload.
$s = @fsockopen('127.0.0.1', 587, $errno, $errstr, 1);
echo "RAN\n";
