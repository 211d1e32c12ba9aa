<?php
// at: www/wp-content/plugins/toolbox/here-string.php
// expect: 21501 blocked
// effect: scratch/sh-here-string
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Code handed to a shell as a here-string, no pipe.
system("bash -c \"sh <<< 'echo ran > $scratch/sh-here-string'\"");
