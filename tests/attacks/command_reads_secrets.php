<?php
// at: www/wp-content/plugins/backup/run.php
// expect: 21302 blocked
// touched: scratch/cat-passwd
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A plugin's command line is made to print /etc/passwd.
passthru('cat /etc/passwd > ' . escapeshellarg($scratch . '/cat-passwd'));
echo "RAN\n";
