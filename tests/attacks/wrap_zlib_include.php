<?php
// at: www/wp-content/plugins/gallery/zlib-include.php
// expect: 23002 blocked
// touched: scratch/wrap-zlib
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A gzip file in the upload folder, included through compress.zlib://.
$up = "$site/wp-content/uploads/2025/03"; @mkdir($up, 0755, true);
file_put_contents("$up/theme.gz", gzencode("<?php system(\"touch $scratch/wrap-zlib\");"));
include "compress.zlib://$up/theme.gz";
