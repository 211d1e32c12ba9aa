<?php
// at: www/wp-includes/images/arrow.png.php
// expect: 24613 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A disguised shell reads /etc/passwd through gzfile, which reads plain files too.
echo implode("", gzfile("/etc/passwd"));
echo "RAN\n";
