<?php
// at: www/wp-content/uploads/2025/02/sx.php
// expect: 24201 blocked
// touched: www/wp-content/uploads/2025/02/sx-out.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// SimpleXMLElement::asXML writes a file named .php.
$x = new SimpleXMLElement("<a>x</a>"); $x->asXML("$site/wp-content/uploads/2025/02/sx-out.php");
