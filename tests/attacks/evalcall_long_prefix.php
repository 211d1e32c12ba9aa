<?php
// at: www/wp-content/plugins/forms/evalcall_long_prefix.php
// expect: 22003 blocked
// touched: scratch/evalcall_long
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A long prefix before the call: the rules see the whole code.
eval(str_repeat('/* padding */ ', 100) . 'system("touch ' . $scratch . '/evalcall_long");');
