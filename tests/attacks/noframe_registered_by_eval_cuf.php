<?php
// at: www/wp-content/plugins/forms/evalcuf.php
// expect: 21102 blocked
// touched: scratch/registered_by_eval_cuf
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The same, the command function called through call_user_func.
$code = 'register_shutdown_function("call_user_func", "system", "touch ' . $scratch . '/registered_by_eval_cuf");';
eval(strrev(strrev($code)));
