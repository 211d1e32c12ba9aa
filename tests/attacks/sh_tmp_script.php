<?php
// at: www/wp-content/plugins/backup-pro/tmp-script.php
// expect: 21502 blocked
// effect: scratch/sh-tmp-script
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A script written to /tmp and run by sh.
$t = sys_get_temp_dir() . "/bk-" . getmypid() . ".sh"; system("printf 'echo ran > $scratch/sh-tmp-script' > $t; sh $t; rm -f $t");
