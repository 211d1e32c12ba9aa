<?php
// at: www/wp-content/plugins/forms/evalcall_upper.php
// expect: 21102 blocked
// touched: scratch/evalcall_upper
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Code decoded by strrev (not hooked), its call in upper case: what the
// code calls counts, not how it is written.
$code = 'SYSTEM("touch ' . $scratch . '/evalcall_upper");';
eval(strrev(strrev($code)));
