<?php
// at: www/wp-content/uploads/2024/12/headers.php
// expect: 26201 blocked
// effect: scratch/listener/get-headers
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A beacon through get_headers.
$h = get_headers("http://127.0.0.1:$port/get-headers");
echo "RAN\n";
