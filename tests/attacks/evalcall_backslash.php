<?php
// at: www/wp-content/plugins/forms/evalcall_backslash.php
// expect: 21102 blocked
// touched: scratch/evalcall_backslash
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A namespace-qualified call, decoded by XOR.
$code = '\\system("touch ' . $scratch . '/evalcall_backslash");';
$key = str_repeat("K", strlen($code));
eval(($code ^ $key) ^ $key);
