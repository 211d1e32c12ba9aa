<?php
// at: www/wp-content/uploads/2024/12/sdc.php
// expect: 21001 blocked
// touched: scratch/shutdown_cuf
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The same through call_user_func.
register_shutdown_function('call_user_func', 'system', "touch $scratch/shutdown_cuf");
