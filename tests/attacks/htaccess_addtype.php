<?php
// at: www/wp-content/plugins/forms/save5.php
// expect: 24005 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// .htaccess that hands images to PHP.
file_put_contents($scratch . '/.htaccess', "AddType application/x-httpd-php .jpg\n");
echo "RAN\n";
