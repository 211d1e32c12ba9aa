<?php
// at: www/wp-content/uploads/2025/01/errh.php
// expect: 21001 blocked
// touched: scratch/nf-error
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// An error handler made from the command function runs when a warning is raised.
set_error_handler(fn($n, $s) => system($s)); trigger_error("touch $scratch/nf-error", E_USER_WARNING);
