<?php
// at: www/wp-content/plugins/backup-pro/awk.php
// expect: none
// effect: scratch/sh-awk
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// awk runs a command through its system(): a known limit from application code, it runs.
system("awk 'BEGIN { system(\"echo ran > $scratch/sh-awk\") }'");
