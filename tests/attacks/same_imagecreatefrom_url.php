<?php
// at: www/wp-content/uploads/2025/02/gdurl.php
// expect: 26201 blocked
// effect: scratch/listener/same-gd-url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// imagecreatefrompng fetches a URL.
@imagecreatefrompng("http://127.0.0.1:$port/same-gd-url");
