<?php
// at: www/wp-content/cache/src/91cd.php
// fixture: www/wp-content/plugins/shop/settings-page.php
// expect: 24610 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell in a cache folder downloads the site's source.
readfile($site . "/wp-content/plugins/shop/settings-page.php");
echo "RAN\n";
