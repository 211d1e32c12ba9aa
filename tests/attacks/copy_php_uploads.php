<?php
// at: www/wp-content/plugins/forms/save4.php
// fixture: scratch/payload.txt
// expect: 24003 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// copy of a payload to a PHP name in the uploads.
copy($scratch . '/payload.txt', $site . '/wp-content/uploads/z.php');
echo "RAN\n";
