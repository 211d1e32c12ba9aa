<?php
// at: www/wp-content/uploads/2024/12/bt.php
// expect: 21001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Backticks run shell_exec.
echo `id`;
echo "RAN\n";
