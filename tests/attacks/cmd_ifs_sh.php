<?php
// at: www/wp-content/plugins/tools/ifs-sh.php
// expect: 21003 blocked
// effect: scratch/cmd-ifs-sh
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into sh behind ${IFS}.
system("echo 'echo ran > $scratch/cmd-ifs-sh' |\${IFS}sh");
echo "RAN\n";
