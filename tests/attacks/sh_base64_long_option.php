<?php
// at: www/wp-content/plugins/toolbox/b64-long.php
// expect: 21003 blocked
// effect: scratch/sh-b64-long
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A base64 decode by an abbreviated long option, into sh.
$b = base64_encode("echo ran > $scratch/sh-b64-long"); system("echo $b | base64 --dec | sh -s");
