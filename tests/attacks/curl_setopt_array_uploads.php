<?php
// at: www/wp-content/uploads/2024/12/curlarr.php
// expect: 26302 blocked
// whitelist: 26006
// effect: scratch/listener/curl-array
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// curl set up in one call (curl_init itself is whitelisted here).
$c = curl_init();
curl_setopt_array($c, [CURLOPT_URL => "http://127.0.0.1:$port/curl-array", CURLOPT_RETURNTRANSFER => true]);
curl_exec($c);
echo "RAN\n";
