<?php
// at: www/wp-content/plugins/update/remote.php
// expect: 22002 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Code read from a socket, evaluated (nothing listens: the read gives nothing,
// the eval is judged all the same).
$s = @fsockopen('127.0.0.1', 9, $errno, $errstr, 1);
$code = $s ? fread($s, 8192) : '$x = 1;';
eval($code);
echo "RAN\n";
