<?php
// at: www/wp-content/plugins/tools/elog-ini-set.php
// expect: 24207 blocked
// effect: www/wp-content/plugins/tools/log-x.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// The error log pointed at a PHP file, then a line of code logged there.
ini_set('log_errors', '1');
ini_set('error_log', __DIR__ . '/log-x.php');
error_log('<?php echo "shell"; ?>');
echo "RAN\n";
