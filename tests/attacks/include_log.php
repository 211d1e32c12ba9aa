<?php
// at: www/wp-content/plugins/lfi/view.php
// fixture: scratch/access.log
// expect: 23004 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Log poisoning: include of a log file holding PHP.
include $scratch . '/access.log';
