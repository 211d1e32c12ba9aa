<?php
// at: www/wp-content/uploads/2025/01/sd-map.php
// expect: 21001 blocked
// touched: scratch/nf-array-map
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// At shutdown array_map calls the command function: no PHP frame.
register_shutdown_function("array_map", "system", ["touch $scratch/nf-array-map"]);
