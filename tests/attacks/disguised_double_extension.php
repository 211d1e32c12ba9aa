<?php
// at: www/wp-includes/images/image.jpg.php
// expect: 21301 blocked
// touched: scratch/disguised-command-ran
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell in a core folder under a name that passes for an image.
exec('touch ' . escapeshellarg($scratch . '/disguised-command-ran'));
echo "RAN\n";
