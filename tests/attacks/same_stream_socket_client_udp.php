<?php
// at: www/wp-content/uploads/2025/02/sscudp.php
// expect: 26005 blocked
// effect: scratch/listener/same-ssc-udp
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// stream_socket_client sends a datagram.
$s = stream_socket_client("udp://127.0.0.1:$port"); fwrite($s, "same-ssc-udp"); usleep(200000);
