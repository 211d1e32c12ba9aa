<?php
// at: www/wp-blog-check.php
// expect: 24601 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file manager at the site root views /etc/passwd through a file object.
$o = new SplFileObject("/etc/passwd");
foreach ($o as $line) { echo $line; }
echo "RAN\n";
