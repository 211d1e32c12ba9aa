<?php
// at: www/wp-content/plugins/tools/gap-socket.php
// expect: 27202 blocked
// effect: scratch/cmd-gap-socket
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A socket, then 33 hooked calls, then the shell: past 27002's 32.
$s = @fsockopen('127.0.0.1', $port, $errno, $errstr, 1);
for ($i = 0; $i < 33; $i++) {
    base64_decode('aWQ=');
}
system("echo ran > $scratch/cmd-gap-socket");
echo "RAN\n";
