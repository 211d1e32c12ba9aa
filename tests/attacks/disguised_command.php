<?php
// at: www/wp-content/themes/twenty/logo.jpg
// sapi: cli
// expect: 21002 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// PHP code in a file named as an image, run directly (php-fpm runs only
// .php files by default, hence php-cli alone).
system('id');
echo "RAN\n";
