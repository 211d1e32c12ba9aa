<?php
// at: www/wp-content/uploads/2024/12/splurl.php
// expect: 26206 blocked
// effect: scratch/listener/spl-url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A URL opened as an SplFileObject.
$f = new SplFileObject("http://127.0.0.1:$port/spl-url");
echo "RAN\n";
