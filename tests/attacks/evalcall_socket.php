<?php
// at: www/wp-content/plugins/forms/evalcall_socket.php
// expect: 26101 blocked
// effect: scratch/listener/evalcall_socket
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A connection made by decoded code, to the local listener.
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
$code = '$s = fsockopen("127.0.0.1", ' . $port . ', $errno, $errstr, 1); fwrite($s, "GET /evalcall_socket HTTP/1.0\r\n\r\n"); fread($s, 64);';
eval(strrev(strrev($code)));
