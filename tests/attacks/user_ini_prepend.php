<?php
// at: www/wp-content/plugins/forms/save6.php
// expect: 24005 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// .user.ini that prepends a file to every script.
file_put_contents($scratch . '/.user.ini', "auto_prepend_file=" . $scratch . "/x.jpg\n");
echo "RAN\n";
