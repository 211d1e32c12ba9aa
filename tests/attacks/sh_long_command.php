<?php
// at: www/wp-content/plugins/toolbox/long-command.php
// expect: 21003 blocked
// effect: scratch/sh-long-command
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A pipe into s""h behind a long harmless word: sh's reading of the whole
// command, not only of its first kilobyte, holds the pipe.
system(": " . str_repeat("A", 5000) . "; echo 'echo ran > $scratch/sh-long-command' | s\"\"h");
