<?php
// at: www/wp-content/uploads/2024/12/sd.php
// expect: 21001 blocked
// touched: scratch/shutdown_system
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The command function as a shutdown function: no PHP frame when it runs.
register_shutdown_function('system', "touch $scratch/shutdown_system");
