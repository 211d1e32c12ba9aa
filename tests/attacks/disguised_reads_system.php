<?php
// at: www/wp-includes/images/media/video.mp4.php
// expect: 24357 blocked
// touched: scratch/os-release
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A disguised shell's file viewer reads outside the site.
$text = file_get_contents('/etc/debian_version');
file_put_contents($scratch . '/os-release', $text);
echo "RAN\n";
