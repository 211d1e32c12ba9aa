<?php
// at: www/wp-content/uploads/2024/12/zurl.php
// expect: 26201 blocked
// effect: scratch/listener/zlib-url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// The same behind compress.zlib://.
$lines = file("compress.zlib://http://127.0.0.1:$port/zlib-url");
echo "RAN\n";
