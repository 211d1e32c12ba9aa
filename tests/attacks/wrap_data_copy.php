<?php
// at: www/wp-content/uploads/2025/03/datacopy.php
// expect: 24003 blocked
// touched: www/wp-content/uploads/2025/03/datacopy-out.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// PHP copied from a data: URL with base64 into a .php file.
copy("data:text/plain;base64," . base64_encode("<?php echo 1;"), "$site/wp-content/uploads/2025/03/datacopy-out.php");
