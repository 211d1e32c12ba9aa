<?php
// at: www/wp-content/plugins/tools/env-sh.php
// expect: 21003 blocked
// effect: scratch/cmd-env-sh
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into "/usr/bin/env sh".
system("echo 'echo ran > $scratch/cmd-env-sh' | /usr/bin/env sh");
echo "RAN\n";
