<?php
// at: www/wp-content/plugins/toolbox/backtick-name.php
// expect: 21501 blocked
// effect: scratch/sh-backtick-name
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into a shell whose name a command substitution echoes.
system("echo 'echo ran > $scratch/sh-backtick-name' | `echo sh`");
