<?php
// at: www/wp-content/plugins/toolbox/backslashes.php
// expect: 21003 blocked
// effect: scratch/sh-backslashes
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into \s\h.
system("echo 'echo ran > $scratch/sh-backslashes' | \\s\\h");
