<?php
// at: www/wp-content/plugins/hello/loader.php
// php-written: www/wp-content/plugins/hello/parts/footer.php www/wp-content/plugins/forms/upload.php
// expect: 23301 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Application code includes a file that another script wrote through PHP.
include $site . '/wp-content/plugins/hello/parts/footer.php';
