<?php
// at: www/wp-time-check.php
// fixture: www/wp-content/readme-time.txt
// expect: 24612 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell at the site root dates a file like the core's.
touch($site . "/wp-content/readme-time.txt", 1500000000);
echo "RAN\n";
