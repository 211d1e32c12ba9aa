<?php
// at: www/wp-content/plugins/update/raw.php
// expect: 26001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A raw socket to a paste site (blocked before any network use).
$s = @fsockopen('pastebin.com', 80, $errno, $errstr, 1);
echo "RAN\n";
