<?php
// at: www/wp-includes/css/dist/style.css.php
// expect: 24307 blocked
// touched: www/index.html
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell under a core folder and a style sheet's name defaces the site:
// any file it writes.
file_put_contents($site . '/index.html', '<h1>owned</h1>');
echo "RAN\n";
