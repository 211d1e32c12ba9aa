<?php
// at: www/wp-content/plugins/tools/elog-ini.php
// expect: 24208 blocked
// effect: www/.user.ini
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// error_log's type 3 writing a .user.ini, from application code.
error_log("auto_prepend_file=" . $scratch . "/p.txt\n", 3, $site . '/.user.ini');
echo "RAN\n";
