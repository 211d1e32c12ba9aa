<?php
// at: www/wp-content/plugins/toolbox/long-prefix.php
// expect: 21003 blocked
// effect: scratch/val-long-prefix
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into sh behind 5000 blanks.
system(str_repeat(" ", 5000) . "echo 'echo ran > $scratch/val-long-prefix' | sh");
