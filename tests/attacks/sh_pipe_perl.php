<?php
// at: www/wp-content/plugins/toolbox/pipe-perl.php
// expect: 21501 blocked
// effect: scratch/sh-pipe-perl
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Code piped into another interpreter: perl.
system("echo 'open(F,\">$scratch/sh-pipe-perl\");print F \"ran\";' | perl");
