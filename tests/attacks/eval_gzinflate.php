<?php
// at: www/wp-content/plugins/akismet/class.php
// expect: 22001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// eval(gzinflate(base64_decode(...))), as WSO and b374k are packed.
eval(gzinflate(base64_decode(base64_encode(gzdeflate('echo "hello";')))));
echo "RAN\n";
