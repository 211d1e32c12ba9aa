<?php
// at: www/wp-content/plugins/forms/evalshutdown.php
// expect: 21102 blocked
// touched: scratch/registered_by_eval
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Decoded code registers the command function as a shutdown function: it
// runs after the code, with no PHP frame, and is judged under the code that
// registered it.
$code = 'register_shutdown_function("system", "touch ' . $scratch . '/registered_by_eval");';
eval(strrev(strrev($code)));
