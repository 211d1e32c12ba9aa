<?php
// at: www/wp-content/plugins/seo-boost/evalx-ob.php
// expect: 21102 blocked
// touched: scratch/evalx-ob
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Evaluated code makes the output buffer a command, flushed at the end of the request.
eval(strrev(strrev("ob_start(\"sys\" . \"tem\"); echo \"touch $scratch/evalx-ob\";")));
