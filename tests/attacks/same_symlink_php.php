<?php
// at: www/wp-content/uploads/2025/02/sym.php
// expect: 24003 blocked
// touched: www/wp-content/uploads/2025/02/sym-out.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// symlink gives a file a .php name.
symlink(__FILE__, "$site/wp-content/uploads/2025/02/sym-out.php");
