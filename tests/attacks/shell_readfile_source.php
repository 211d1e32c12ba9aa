<?php
// at: www/wp-view-check.php
// fixture: www/wp-content/plugins/shop/payment.php
// expect: 24619 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file manager at the site root downloads a plugin's source.
readfile($site . "/wp-content/plugins/shop/payment.php");
echo "RAN\n";
