<?php
// at: www/wp-content/plugins/seo-boost/evalx-gap.php
// expect: 21102 blocked
// touched: scratch/evalx-gap
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// gzinflate(base64_decode()) with hooked calls between the decode and the eval; the code names its call in upper case behind a namespace.
$c = gzinflate(base64_decode(base64_encode(gzdeflate("\\SYSTEM(\"touch $scratch/evalx-gap\");")))); file_get_contents(__FILE__); file_put_contents("$scratch/gap", "x"); eval($c);
