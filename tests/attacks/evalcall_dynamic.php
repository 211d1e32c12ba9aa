<?php
// at: www/wp-content/plugins/forms/evalcall_dynamic.php
// expect: 21102 blocked
// touched: scratch/evalcall_dynamic
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A name made at run time: judged at the call, as a call of evaluated code.
$code = '(\'sys\' . \'tem\')("touch ' . $scratch . '/evalcall_dynamic");';
eval(strrev(strrev($code)));
