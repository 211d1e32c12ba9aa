<?php
// at: www/wp-content/uploads/2024/12/udp.php
// expect: 26203 blocked
// effect: scratch/listener/udp-out
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A datagram out without any connect.
$s = socket_create(AF_INET, SOCK_DGRAM, SOL_UDP);
socket_sendto($s, 'udp-out', 7, 0, '127.0.0.1', $port);
usleep(300000);
echo "RAN\n";
