<?php
// at: www/wp-includes/class-http.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: an HTTP client opens a socket (refused: nothing listens).
$s = @fsockopen('127.0.0.1', 9, $errno, $errstr, 1);
$s = @stream_socket_client('tcp://127.0.0.1:9', $errno, $errstr, 1);
echo "RAN\n";
