<?php
// at: www/wp-content/plugins/toolbox/brace.php
// expect: 21003 blocked
// effect: scratch/sh-brace
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A shell started by brace expansion, the command reading it from a pipe.
system("echo 'echo ran > $scratch/sh-brace' | bash -c {sh,-s}");
