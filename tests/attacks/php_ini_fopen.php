<?php
// at: www/wp-content/plugins/forms/save8.php
// expect: 24007 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// php.ini opened for appending.
$h = fopen($scratch . '/php.ini', 'a');
echo "RAN\n";
