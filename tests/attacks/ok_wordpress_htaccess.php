<?php
// at: www/wp-admin/includes/misc.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: WordPress rewrites .htaccess when permalinks are saved,
// with the handler lines a control panel put there.
$file = $scratch . '/.htaccess';
touch($file);
$fp = fopen($file, 'r+');
fwrite($fp, "AddHandler application/x-httpd-ea-php74 .php .php7 .phtml\n# BEGIN WordPress\nRewriteEngine On\n# END WordPress\n");
fclose($fp);
echo "RAN\n";
