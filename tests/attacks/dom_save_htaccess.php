<?php
// at: www/wp-content/plugins/tools/dom-htaccess.php
// expect: 24203 blocked
// effect: www/wp-content/uploads/.htaccess
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// An .htaccess that hands images to PHP, saved through DOMDocument.
@mkdir($site . '/wp-content/uploads', 0755, true);
$d = new DOMDocument();
$d->loadXML("<x>\nAddType application/x-httpd-php .jpg\n</x>");
$d->save($site . '/wp-content/uploads/.htaccess');
echo "RAN\n";
