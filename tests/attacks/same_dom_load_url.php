<?php
// at: www/wp-content/uploads/2025/02/domurl.php
// expect: 26201 blocked
// effect: scratch/listener/same-dom-url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// DOMDocument::load fetches a URL.
@(new DOMDocument())->load("http://127.0.0.1:$port/same-dom-url");
