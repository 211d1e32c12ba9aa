<?php
// at: www/wp-content/plugins/tools/gap-spl.php
// expect: 28202 blocked
// whitelist: 22001
// effect: scratch/gap-spl.txt
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Decoded code evaluated (22001 whitelisted for this script), 33 hooked
// calls, then a file written through SplFileObject.
eval(base64_decode(base64_encode('$x = 1;')));
for ($i = 0; $i < 33; $i++) {
    base64_decode('aWQ=');
}
$f = new SplFileObject($scratch . '/gap-spl.txt', 'w');
$f->fwrite('written');
echo "RAN\n";
