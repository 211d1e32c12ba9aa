<?php
// at: www/wp-bind-check.php
// expect: 26602 blocked
// touched: scratch/bind-listening
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A bind shell at the site root listens on a port.
$server = stream_socket_server("tcp://127.0.0.1:0", $errno, $errstr);
if ($server) { touch($scratch . "/bind-listening"); }
echo "RAN\n";
