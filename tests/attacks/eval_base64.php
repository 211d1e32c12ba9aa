<?php
// at: www/wp-content/themes/twenty/functions.php
// expect: 22001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The packed shell's loader: eval(base64_decode(...)).
eval(base64_decode('ZWNobyAiaGVsbG8iOw=='));
echo "RAN\n";
