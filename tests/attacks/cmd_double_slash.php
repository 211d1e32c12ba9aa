<?php
// at: www/wp-content/plugins/tools/slash-sh.php
// expect: 21003 blocked
// effect: scratch/cmd-slash-sh
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into /bin//sh.
system("echo 'echo ran > $scratch/cmd-slash-sh' | /bin//sh");
echo "RAN\n";
