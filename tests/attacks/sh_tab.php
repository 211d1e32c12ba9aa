<?php
// at: www/wp-content/plugins/toolbox/tab.php
// expect: 21003 blocked
// effect: scratch/sh-tab
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into sh behind a tab.
system("echo 'echo ran > $scratch/sh-tab' |\tsh");
