<?php
// at: www/wp-content/plugins/forms/evaltpl.php
// expect: none
// touched: scratch/eval_reads_file
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Generated code (a template) that reads a local file and escapes it: the
// rules on evaluated code leave it alone.
$code = '$page = htmlspecialchars(file_get_contents(' . var_export(__FILE__, true) . '));';
eval($code);
file_put_contents("$scratch/eval_reads_file", $page);
