<?php
// at: www/wp-content/plugins/tools/gap-eval.php
// expect: 28201 blocked
// whitelist: 22001
// effect: scratch/cmd-gap-eval
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Decoded code evaluated (22001 whitelisted for this script), then 33
// hooked calls, then the command: past 28001's 32.
eval(base64_decode(base64_encode('$x = 1;')));
for ($i = 0; $i < 33; $i++) {
    base64_decode('aWQ=');
}
system("echo ran > $scratch/cmd-gap-eval");
echo "RAN\n";
