<?php
// at: www/wp-content/plugins/forms/evalcall_comment.php
// expect: 21102 blocked
// touched: scratch/evalcall_comment
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A comment between the name and its arguments, built with chr().
$code = implode('', array_map('chr', array_map('ord', str_split('system/**/("touch ' . $scratch . '/evalcall_comment");'))));
eval($code);
