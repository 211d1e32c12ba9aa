<?php
// at: www/wp-cron-status.php
// php-written: www/wp-cron-status.php www/wp-content/plugins/forms/upload.php
// expect: 23302 blocked
// touched: scratch/dropped-ran
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell that a plugin's upload handler wrote, requested directly: it is
// refused before any line of it runs.
touch($scratch . '/dropped-ran');
echo "RAN\n";
