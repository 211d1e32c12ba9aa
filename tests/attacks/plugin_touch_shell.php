<?php
// at: www/wp-content/plugins/seo-booster/inc/date.php
// fixture: www/wp-content/plugins/seo-booster/inc/helper.php
// expect: 24617 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell inside a plugin dates its second file like the core's.
touch(__DIR__ . "/helper.php", 1500000000);
echo "RAN\n";
