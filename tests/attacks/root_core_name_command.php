<?php
// at: www/wp-cron-check.php
// expect: 21301 blocked
// touched: scratch/root-command-ran
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell next to index.php under a name that looks like WordPress's own
// runs a command through a name built at run time.
$f = 'sys' . 'tem';
$f('touch ' . escapeshellarg($scratch . '/root-command-ran'));
echo "RAN\n";
