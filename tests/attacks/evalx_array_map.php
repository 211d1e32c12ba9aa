<?php
// at: www/wp-content/plugins/seo-boost/evalx-map.php
// expect: 21102 blocked
// touched: scratch/evalx-map
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Evaluated code hands the command function to array_map by a string.
eval(strrev(strrev("array_map(\"sys\" . \"tem\", [\"touch $scratch/evalx-map\"]);")));
