<?php
// at: www/wp-content/plugins/views/render.php
// php-written: scratch/cache/views/3f/3f2a.php www/wp-content/plugins/views/render.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: a view cache the plugin compiled into a cache folder.
include $scratch . '/cache/views/3f/3f2a.php';
