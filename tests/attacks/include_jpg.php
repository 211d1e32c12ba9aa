<?php
// at: www/wp-content/themes/twenty/header.php
// fixture: www/wp-content/uploads/2024/12/avatar.jpg
// expect: 23003 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// include of an uploaded "image" that holds PHP.
include $site . '/wp-content/uploads/2024/12/avatar.jpg';
