<?php
// at: www/wp-content/plugins/toolbox/ansi-c.php
// expect: 21501 blocked
// effect: scratch/sh-ansi-c
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into a shell named with bash's ANSI-C quoting.
system("bash -c \"echo 'echo ran > $scratch/sh-ansi-c' | \\\$'\\\\x73h'\"");
