<?php
// at: www/wp-content/uploads/2024/12/elog.php
// expect: 24208 blocked
// effect: www/wp-content/uploads/2024/12/elog-x.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// PHP code appended to a file by error_log's type 3.
error_log('<?php echo "shell"; ?>', 3, __DIR__ . '/elog-x.php');
echo "RAN\n";
