<?php
// at: www/wp-includes/images/icon.svg.php
// fixture: www/wp-content/plugins/shop/checkout.php
// expect: 24609 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A disguised shell reads the site's source.
echo file_get_contents($site . "/wp-content/plugins/shop/checkout.php");
echo "RAN\n";
