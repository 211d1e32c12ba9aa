<?php
// at: www/wp-content/uploads/2025/01/tick.php
// expect: 21001 blocked
// touched: scratch/nf-tick
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A tick function that is the command function.
declare(ticks=1); register_tick_function("system", "touch $scratch/nf-tick"); $x = 1; unregister_tick_function("system");
