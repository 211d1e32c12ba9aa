<?php
// at: www/wp-config.php.bak.php
// expect: 22301 blocked
// touched: scratch/backup-eval-ran
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A backup name with .php appended evaluates code it was sent.
$code = 'touch(' . var_export($scratch . '/backup-eval-ran', true) . ');';
eval($code);
echo "RAN\n";
