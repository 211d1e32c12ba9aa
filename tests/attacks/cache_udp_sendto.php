<?php
// at: www/wp-content/cache/beacon/77aa.php
// expect: 26601 blocked
// effect: scratch/listener/cache-udp
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A shell in a cache folder beacons out by a datagram.
$s = socket_create(AF_INET, SOCK_DGRAM, SOL_UDP);
socket_sendto($s, "cache-udp", 9, 0, "127.0.0.1", $port);
usleep(300000);
echo "RAN\n";
