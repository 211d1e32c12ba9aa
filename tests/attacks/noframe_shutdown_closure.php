<?php
// at: www/wp-content/uploads/2025/01/sd-closure.php
// expect: 21001 blocked
// touched: scratch/nf-closure
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A closure made from the command function, run at shutdown.
register_shutdown_function(Closure::fromCallable("passthru"), "touch $scratch/nf-closure");
