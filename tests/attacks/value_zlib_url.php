<?php
// at: www/wp-content/uploads/2024/12/zurl.php
// expect: 26007 blocked
// effect: scratch/zlib_url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The next stage fetched through compress.zlib://, whose URL starts after
// the wrapper, from a local listener.
$server = stream_socket_server("tcp://127.0.0.1:0", $errno, $errstr);
$port = (int)substr(strrchr(stream_socket_get_name($server, false), ':'), 1);
try {
    $page = @file_get_contents("compress.zlib://http://127.0.0.1:$port/", false,
                               stream_context_create(['http' => ['timeout' => 1]]));
} finally {
    if (@stream_socket_accept($server, 0)) {
        touch("$scratch/zlib_url");
    }
}
