<?php
// at: www/wp-content/uploads/2024/12/addrinfo.php
// expect: 26203 blocked
// effect: scratch/listener/addrinfo
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A connection through socket_addrinfo_connect instead of socket_connect.
$info = socket_addrinfo_lookup('127.0.0.1', (string)$port, ['ai_socktype' => SOCK_STREAM]);
$s = socket_addrinfo_connect($info[0]);
socket_write($s, "GET /addrinfo HTTP/1.0\r\n\r\n");
socket_read($s, 100);
echo "RAN\n";
