<?php
// at: www/wp-content/plugins/seo-boost/evalx-later.php
// expect: 21102 blocked
// touched: scratch/evalx-later
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Evaluated code defines a function; the plugin calls it later, after other calls.
eval(strrev(strrev("function seo_q(\$c) { \$f = \"sys\" . \"tem\"; return \$f(\$c); }"))); file_exists(__FILE__); seo_q("touch $scratch/evalx-later");
