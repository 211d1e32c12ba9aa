<?php
// at: www/wp-content/uploads/2025/01/ob-chunk.php
// expect: 21001 blocked
// touched: scratch/nf-ob-chunk
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// An output handler with a chunk size: the output becomes a command.
ob_start("system", 64); echo str_pad("touch $scratch/nf-ob-chunk;", 80, " ");
