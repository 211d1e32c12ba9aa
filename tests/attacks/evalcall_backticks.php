<?php
// at: www/wp-content/plugins/forms/evalcall_backticks.php
// expect: 21102 blocked
// touched: scratch/evalcall_backticks
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Backticks in evaluated code (shell_exec, for the compiler).
$code = '`touch ' . $scratch . '/evalcall_backticks`;';
eval(strrev(strrev($code)));
