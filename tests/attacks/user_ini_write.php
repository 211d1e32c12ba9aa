<?php
// at: www/wp-content/plugins/forms/save7.php
// expect: 24006 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Any .user.ini written by PHP.
file_put_contents($scratch . '/.user.ini', "display_errors=0\n");
echo "RAN\n";
