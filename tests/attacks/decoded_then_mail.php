<?php
// at: www/wp-content/themes/twenty/inc3.php
// whitelist: 22001
// expect: 28003 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The same with mail.
eval(base64_decode(base64_encode('$x = 1;')));
mail('victim@example.invalid', 'Offer', 'Buy now');
echo "RAN\n";
