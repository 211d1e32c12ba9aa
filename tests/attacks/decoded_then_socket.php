<?php
// at: www/wp-content/themes/twenty/inc4.php
// whitelist: 22001
// expect: 28004 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The same with a socket.
eval(base64_decode(base64_encode('$x = 1;')));
$s = @fsockopen('127.0.0.1', 9, $errno, $errstr, 1);
echo "RAN\n";
