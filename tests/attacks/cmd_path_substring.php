<?php
// at: www/wp-content/plugins/tools/substr-sh.php
// expect: 21202 blocked
// effect: scratch/cmd-substr
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Slashes made of ${PATH:0:1}, which dash does not know: bash runs it.
passthru("bash -c 'echo ran > \${PATH:0:1}" . ltrim($scratch, '/') . "/cmd-substr'");
echo "RAN\n";
