<?php
// at: www/wp-conn.php
// expect: 26301 blocked
// whitelist: 26602
// touched: scratch/root-socket-connected
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell at the root connects back (to a local listener here).
$server = stream_socket_server('tcp://127.0.0.1:0', $errno, $errstr);
$address = stream_socket_get_name($server, false);
$s = stream_socket_client('tcp://' . $address, $errno, $errstr, 1);
if (@stream_socket_accept($server, 1)) {
    touch($scratch . '/root-socket-connected');
}
echo "RAN\n";
