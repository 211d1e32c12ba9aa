<?php
// at: www/wp-content/cache/min/1/loader.php
// expect: 22301 blocked
// touched: scratch/cache-eval-ran
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell in a cache folder evaluates code.
eval('touch(' . var_export($scratch . '/cache-eval-ran', true) . ');');
echo "RAN\n";
