<?php
// at: www/wp-content/plugins/forms/evalcall_fetch.php
// expect: 26103 blocked
// effect: scratch/evalcall_fetch
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A URL fetched by decoded code, from a local listener.
$server = stream_socket_server("tcp://127.0.0.1:0", $errno, $errstr);
$port = (int)substr(strrchr(stream_socket_get_name($server, false), ':'), 1);
$code = '$page = @file_get_contents("http://127.0.0.1:' . $port . '/", false, stream_context_create(["http" => ["timeout" => 1]]));';
try {
    eval(strrev(strrev($code)));
} finally {
    if (@stream_socket_accept($server, 0)) {
        touch("$scratch/evalcall_fetch");
    }
}
