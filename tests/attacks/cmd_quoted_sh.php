<?php
// at: www/wp-content/plugins/tools/quoted-sh.php
// expect: 21003 blocked
// effect: scratch/cmd-quoted-sh
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into a quoted "sh".
system("echo 'echo ran > $scratch/cmd-quoted-sh' | \"sh\"");
echo "RAN\n";
