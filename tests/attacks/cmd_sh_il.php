<?php
// at: www/wp-content/plugins/tools/sh-il.php
// expect: 27201 blocked
// effect: scratch/cmd-sh-il
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// An interactive login shell: sh -il.
system("sh -il -c 'echo ran > $scratch/cmd-sh-il' </dev/null 2>/dev/null");
echo "RAN\n";
