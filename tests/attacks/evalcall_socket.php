<?php
// at: www/wp-content/plugins/forms/evalcall_socket.php
// expect: 26101 blocked
// effect: scratch/evalcall_socket
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A connection made by decoded code, to a local listener.
$server = stream_socket_server("tcp://127.0.0.1:0", $errno, $errstr);
$port = (int)substr(strrchr(stream_socket_get_name($server, false), ':'), 1);
$code = '$s = fsockopen("127.0.0.1", ' . $port . ', $errno, $errstr, 1);';
try {
    eval(strrev(strrev($code)));
} finally {
    if (@stream_socket_accept($server, 1)) {
        touch("$scratch/evalcall_socket");
    }
}
