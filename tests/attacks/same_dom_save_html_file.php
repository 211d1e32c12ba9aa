<?php
// at: www/wp-content/uploads/2025/02/domh.php
// expect: 24201 blocked
// touched: www/wp-content/uploads/2025/02/domh-out.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// DOMDocument::saveHTMLFile writes a file named .php.
$d = new DOMDocument(); $d->loadHTML("<p>x</p>"); $d->saveHTMLFile("$site/wp-content/uploads/2025/02/domh-out.php");
