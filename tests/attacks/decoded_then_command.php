<?php
// at: www/wp-content/themes/twenty/inc.php
// whitelist: 22001
// expect: 28001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// With rule 22001 whitelisted for this script (an operator's exception for
// an obfuscated plugin), the decoded eval runs; the command after it is
// still blocked.
eval(base64_decode(base64_encode('$x = 1;')));
system('id');
echo "RAN\n";
