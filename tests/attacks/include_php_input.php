<?php
// at: www/wp-content/plugins/lfi/page.php
// expect: 23002 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// include of the request body.
include 'php://input';
echo "RAN\n";
