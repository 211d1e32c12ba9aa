<?php
// at: www/wp-content/uploads/2025/02/xrurl.php
// expect: 26201 blocked
// effect: scratch/listener/same-xr-url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// XMLReader::open fetches a URL.
$r = new XMLReader(); @$r->open("http://127.0.0.1:$port/same-xr-url"); @$r->read();
