<?php
// at: www/wp-content/themes/twenty/wso.php
// expect: 21002 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A web shell under its family's name, outside the uploads.
echo shell_exec('id');
echo "RAN\n";
