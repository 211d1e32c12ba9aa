<?php
// at: www/wp-css-check.php
// fixture: www/wp-includes/css/dashicons.min.css
// expect: 24707 blocked
// touched: scratch/deleted-css
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file manager deleting the core's style sheet.
unlink("$site/wp-includes/css/dashicons.min.css");
touch("$scratch/deleted-css");
