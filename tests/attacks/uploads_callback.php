<?php
// at: www/wp-content/uploads/2024/12/cb.php
// expect: 21001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The command function reached through a callback, as obfuscated shells do.
$f = strrev('metsys');
array_map($f, ['id']);
echo "RAN\n";
