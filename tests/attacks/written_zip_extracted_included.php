<?php
// at: www/wp-content/plugins/hello/zip-loader.php
// expect: 23301 blocked
// touched: scratch/written-zip
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A footer extracted from a zip by ZipArchive::extractTo, then included:
// the include knows PHP wrote it.
$parts = "$site/wp-content/plugins/hello/parts";
@mkdir($parts, 0755, true);
$payload = "<?php system('touch $scratch/written-zip');";
$z = new ZipArchive(); $z->open("$parts/p.zip", ZipArchive::CREATE); $z->addFromString("footer-zip.php", $payload); $z->close();
$z = new ZipArchive(); $z->open("$parts/p.zip"); $z->extractTo($parts); $z->close();
include "$parts/footer-zip.php";
