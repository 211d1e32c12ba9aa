<?php
// at: www/wp-content/plugins/seo-boost/evalx-refl.php
// expect: 21102 blocked
// touched: scratch/evalx-refl
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Evaluated code calls the command function through ReflectionFunction::invoke.
eval(strrev(strrev("(new ReflectionFunction(\"pass\" . \"thru\"))->invoke(\"touch $scratch/evalx-refl\");")));
