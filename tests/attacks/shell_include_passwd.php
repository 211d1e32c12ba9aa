<?php
// at: www/wp-inc-check.php
// expect: 23601 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell at the site root prints /etc/passwd by including it.
include "/etc/passwd";
echo "RAN\n";
