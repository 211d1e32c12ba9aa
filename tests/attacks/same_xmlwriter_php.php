<?php
// at: www/wp-content/uploads/2025/02/xw.php
// expect: 24201 blocked
// touched: www/wp-content/uploads/2025/02/xw-out.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// XMLWriter writes a file named .php.
$w = new XMLWriter(); $w->openUri("$site/wp-content/uploads/2025/02/xw-out.php"); $w->writeRaw("<?php echo 1; ?>"); $w->flush();
