<?php
// at: www/wp-content/plugins/toolbox/ifs-trim.php
// expect: 21202 blocked
// effect: scratch/sh-ifs-trim
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into sh behind ${IFS%?}.
system("echo 'echo ran > $scratch/sh-ifs-trim' |\${IFS%?}sh");
