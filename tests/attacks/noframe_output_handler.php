<?php
// at: www/wp-content/uploads/2024/12/ob.php
// expect: 21001 blocked
// touched: scratch/output_handler
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The command function as an output handler, flushed at request end: the
// page text is the command.
ob_start('system');
echo "touch $scratch/output_handler\n";
