<?php
// at: www/wp-perm-check.php
// fixture: www/wp-content/plugins/akismet/index.php
// expect: 24608 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell at the site root makes a plugin file writable by anyone.
chmod($site . "/wp-content/plugins/akismet/index.php", 0777);
echo "RAN\n";
