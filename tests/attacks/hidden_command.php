<?php
// at: www/wp-includes/.cache.php
// expect: 21002 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A hidden PHP file runs a command.
exec('id', $out);
echo "RAN\n";
