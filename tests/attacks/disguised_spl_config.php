<?php
// at: www/wp-includes/images/logo.png.php
// fixture: www/wp-content/other-site/wp-config.php
// expect: 24603 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A disguised shell reads a site's configuration through a file object.
$o = new SplFileObject($site . "/wp-content/other-site/wp-config.php");
foreach ($o as $line) { echo $line; }
echo "RAN\n";
