<?php
// at: www/wp-content/themes/twenty/inc2.php
// whitelist: 22001
// expect: 28002 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// With rule 22001 whitelisted for this script, the decoded eval runs; the
// write after it is blocked.
eval(base64_decode(base64_encode('$x = 1;')));
file_put_contents($scratch . '/note.txt', 'x');
echo "RAN\n";
