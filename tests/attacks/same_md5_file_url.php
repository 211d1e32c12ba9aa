<?php
// at: www/wp-content/uploads/2025/02/md5url.php
// expect: 26201 blocked
// effect: scratch/listener/same-md5-url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// md5_file fetches a URL.
@md5_file("http://127.0.0.1:$port/same-md5-url");
