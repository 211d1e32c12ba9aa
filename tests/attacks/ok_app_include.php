<?php
// at: www/wp-content/plugins/hello/main.php
// fixture: www/wp-content/plugins/hello/lib/functions.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: an include of application code.
include $site . '/wp-content/plugins/hello/lib/functions.php';
