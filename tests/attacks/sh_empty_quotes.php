<?php
// at: www/wp-content/plugins/toolbox/empty-quotes.php
// expect: 21003 blocked
// effect: scratch/sh-empty-quotes
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into s""h: the empty quotes vanish when sh reads it.
system("echo 'echo ran > $scratch/sh-empty-quotes' | s\"\"h");
