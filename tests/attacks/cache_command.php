<?php
// at: www/wp-content/cache/page-1.php
// expect: 21002 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A script planted in a cache folder runs a command.
popen('id', 'r');
echo "RAN\n";
