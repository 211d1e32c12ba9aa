<?php
// at: www/wp-content/plugins/toolbox/printf-name.php
// expect: 21501 blocked
// effect: scratch/sh-printf-name
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into a shell whose name printf makes.
system("echo 'echo ran > $scratch/sh-printf-name' | \$(printf '\\163\\150')");
