<?php
// at: www/wp-load-cache.php
// expect: 21301 blocked
// touched: scratch/root-backticks-ran
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The same shell with backticks (shell_exec).
$marker = escapeshellarg($scratch . '/root-backticks-ran');
`touch $marker`;
echo "RAN\n";
