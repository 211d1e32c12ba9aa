<?php
// at: www/wp-content/plugins/backup-pro/shm-run.php
// expect: 21502 blocked
// effect: scratch/sh-shm-run
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A script dropped in /dev/shm and run by its path.
$t = "/dev/shm/.bk" . getmypid(); file_put_contents($t, "#!/bin/sh\necho ran > $scratch/sh-shm-run\n"); chmod($t, 0700); system("$t; rm -f $t");
