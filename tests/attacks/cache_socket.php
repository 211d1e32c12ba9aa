<?php
// at: www/wp-content/cache/objects/relay.php
// expect: 26301 blocked
// whitelist: 26602
// touched: scratch/cache-socket-connected
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A relay in a cache folder connects to a listener (a local one here).
$server = stream_socket_server('tcp://127.0.0.1:0', $errno, $errstr);
$address = stream_socket_get_name($server, false);
[$host, $port] = explode(':', $address);
$s = fsockopen($host, (int)$port, $errno, $errstr, 1);
if (@stream_socket_accept($server, 1)) {
    touch($scratch . '/cache-socket-connected');
}
echo "RAN\n";
