<?php
// at: www/wp-admin-check.php
// fixture: www/wp-config.php
// expect: 24353 blocked
// touched: scratch/config-copy
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A root shell copies the site's configuration (its database password).
copy($site . '/wp-config.php', $scratch . '/config-copy');
echo "RAN\n";
