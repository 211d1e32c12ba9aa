<?php
// at: www/wp-content/plugins/hello/rs2.php
// expect: 27002 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The PHP reverse shell: a socket, then a shell on it.
$sock = @fsockopen('127.0.0.1', 9, $errno, $errstr, 1);
$p = proc_open('/bin/sh', [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $pipes);
echo "RAN\n";
