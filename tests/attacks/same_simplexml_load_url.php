<?php
// at: www/wp-content/uploads/2025/02/sxurl.php
// expect: 26201 blocked
// effect: scratch/listener/same-sx-url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// simplexml_load_file fetches a URL.
@simplexml_load_file("http://127.0.0.1:$port/same-sx-url");
