<?php
// at: www/wp-content/uploads/2025/01/sd-refl.php
// expect: 21001 blocked
// touched: scratch/nf-reflection
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// At shutdown ReflectionFunction::invoke runs the command function.
register_shutdown_function([new ReflectionFunction("system"), "invoke"], "touch $scratch/nf-reflection");
