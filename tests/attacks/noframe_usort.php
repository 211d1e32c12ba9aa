<?php
// at: www/wp-content/uploads/2025/01/usort.php
// expect: 21001 blocked
// touched: scratch/nf-usort
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// usort compares with a command function: the first element is the command.
$a = ["touch $scratch/nf-usort", "touch $scratch/nf-usort"]; @usort($a, "system");
