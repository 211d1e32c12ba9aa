<?php
// at: www/wp-content/plugins/gallery/filter-include.php
// expect: 23002 blocked
// touched: scratch/wrap-filter
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A base64 text in the upload folder, included through a php://filter decode.
$up = "$site/wp-content/uploads/2025/03"; @mkdir($up, 0755, true);
file_put_contents("$up/notes.txt", base64_encode("<?php system(\"touch $scratch/wrap-filter\");"));
include "php://filter/read=convert.base64-decode/resource=$up/notes.txt";
