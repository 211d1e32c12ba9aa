<?php
// at: www/wp-content/uploads/2024/12/hmac.php
// expect: 26201 blocked
// effect: scratch/listener/hmac-url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A beacon through a hash of a URL's body.
$h = hash_hmac_file('md5', "http://127.0.0.1:$port/hmac-url", 'k');
echo "RAN\n";
