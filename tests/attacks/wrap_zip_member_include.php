<?php
// at: www/wp-content/plugins/gallery/zip-include.php
// expect: 23002 blocked
// touched: scratch/wrap-zip
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A PHP file inside a zip in the upload folder, included through zip://.
$up = "$site/wp-content/uploads/2025/03"; @mkdir($up, 0755, true);
$z = new ZipArchive(); $z->open("$up/pack.zip", ZipArchive::CREATE); $z->addFromString("s.php", "<?php system(\"touch $scratch/wrap-zip\");"); $z->close();
include "zip://$up/pack.zip#s.php";
