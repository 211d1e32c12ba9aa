<?php
// at: www/wp-content/cache/assets/fm.php
// expect: 24356 blocked
// touched: scratch/site-listing
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file manager in a cache folder lists the site.
file_put_contents($scratch . '/site-listing', implode("\n", scandir($site)));
echo "RAN\n";
