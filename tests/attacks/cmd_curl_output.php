<?php
// at: www/wp-content/plugins/tools/curl-out.php
// expect: 21201 blocked
// effect: scratch/listener/curl-output
// effect: scratch/cmd-curl-out
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A download into a temporary folder with curl --output.
system("curl -s --output $scratch/cmd-curl-out http://127.0.0.1:$port/curl-output");
echo "RAN\n";
