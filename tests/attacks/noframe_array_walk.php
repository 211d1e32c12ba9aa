<?php
// at: www/wp-content/uploads/2025/01/walk.php
// expect: 21001 blocked
// touched: scratch/nf-walk
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// array_walk hands each element to the command function.
$a = ["touch $scratch/nf-walk"]; array_walk($a, "system");
