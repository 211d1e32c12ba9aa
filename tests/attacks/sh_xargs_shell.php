<?php
// at: www/wp-content/plugins/backup-pro/xargs.php
// expect: 21003 blocked
// effect: scratch/sh-xargs
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A command handed to a shell by xargs, from a pipe.
system("echo 'echo ran > $scratch/sh-xargs' | xargs -0 sh -c");
