<?php
// at: www/wp-content/uploads/2025/04/rel.php
// expect: 24008 blocked
// touched: www/wp-content/uploads/2025/04/rel-out.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A PHP file written by a relative name from the upload folder.
chdir(__DIR__); file_put_contents("rel-out.php", "<?php echo 1;");
