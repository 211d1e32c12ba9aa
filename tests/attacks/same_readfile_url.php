<?php
// at: www/wp-content/uploads/2025/02/rfurl.php
// expect: 26201 blocked
// effect: scratch/listener/same-readfile
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// readfile fetches a URL.
ob_start(); @readfile("http://127.0.0.1:$port/same-readfile"); ob_end_clean();
