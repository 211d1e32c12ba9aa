<?php
// at: www/wp-content/plugins/cache/boot.php
// expect: 22003 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A layered loader: evaluated code evaluates again.
eval('eval(\'$x = 1;\');');
echo "RAN\n";
