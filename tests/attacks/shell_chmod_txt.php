<?php
// at: www/wp-mode-check.php
// fixture: www/wp-content/readme-mode.txt
// expect: 24611 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell at the site root changes the mode of a file.
chmod($site . "/wp-content/readme-mode.txt", 0600);
echo "RAN\n";
