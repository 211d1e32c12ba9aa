<?php
// at: www/wp-src-check.php
// fixture: www/wp-content/plugins/shop/gateway.php
// expect: 24618 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file manager at the site root shows a plugin's source.
echo htmlspecialchars(file_get_contents($site . "/wp-content/plugins/shop/gateway.php"));
echo "RAN\n";
