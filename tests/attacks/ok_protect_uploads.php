<?php
// at: www/wp-content/plugins/shop/install.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: a plugin protects its upload folder.
@mkdir($site . '/wp-content/uploads/shop_uploads', 0755, true);
file_put_contents($site . '/wp-content/uploads/shop_uploads/.htaccess', "deny from all\n<IfModule mod_php.c>\nphp_flag engine off\n</IfModule>\n");
echo "RAN\n";
