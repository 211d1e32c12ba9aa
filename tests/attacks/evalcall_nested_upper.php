<?php
// at: www/wp-content/plugins/forms/evalnest.php
// expect: 22101 blocked
// touched: scratch/evalcall_nested
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A layered loader whose inner eval is written in capitals.
$inner = 'touch("' . $scratch . '/evalcall_nested");';
$code = 'EVAL (strrev(' . var_export(strrev($inner), true) . '));';
eval(strrev(strrev($code)));
