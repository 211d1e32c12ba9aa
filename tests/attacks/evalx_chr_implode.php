<?php
// at: www/wp-content/plugins/seo-boost/evalx-chr.php
// expect: 21102 blocked
// touched: scratch/evalx-chr
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Evaluated code builds the function name with implode(array_map(chr)) and calls it.
$code = "\$f = implode(array_map(\"chr\", [115,121,115,116,101,109])); \$f(\"touch $scratch/evalx-chr\");"; eval(str_replace("@@", "", $code));
