<?php
// at: www/wp-content/uploads/2025/02/gisurl.php
// expect: 26201 blocked
// effect: scratch/listener/same-gis-url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// getimagesize fetches a URL.
@getimagesize("http://127.0.0.1:$port/same-gis-url");
