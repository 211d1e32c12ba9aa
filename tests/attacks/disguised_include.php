<?php
// at: www/wp-includes/class-wp-cache-loader.php
// fixture: www/wp-includes/images/icon.png.php
// expect: 23303 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A core-looking file includes a shell with a disguised name.
include $site . '/wp-includes/images/icon.png.php';
