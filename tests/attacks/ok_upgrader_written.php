<?php
// at: www/wp-content/plugins/greeter/greeter.php
// php-written: www/wp-content/plugins/greeter/greeter.php www/wp-admin/includes/class-wp-filesystem-direct.php
// php-written: www/wp-content/plugins/greeter/inc/admin.php www/wp-admin/includes/class-wp-filesystem-direct.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: a plugin the WordPress upgrader installed, requested and
// including its own files.
include $site . '/wp-content/plugins/greeter/inc/admin.php';
