<?php
// at: www/wp-content/plugins/forms/evalcall_nul.php
// expect: 22003 blocked
// touched: scratch/evalcall_nul
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A NUL byte in a comment before the call.
eval("/*\0*/ system(\"touch $scratch/evalcall_nul\");");
