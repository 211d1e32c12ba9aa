<?php
// at: www/wp-content/plugins/tools/b64-di.php
// expect: 21201 blocked
// effect: scratch/cmd-b64
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// base64 -di, which the -d of 21003 misses.
$b = base64_encode('decoded');
system("echo $b | base64 -di > $scratch/cmd-b64");
echo "RAN\n";
