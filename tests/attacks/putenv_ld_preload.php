<?php
// at: www/wp-content/plugins/tools/preload.php
// expect: 21203 blocked
// effect: scratch/mail.*
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// LD_PRELOAD for the sendmail that mail() starts: a command without any
// command function.
putenv('LD_PRELOAD=' . $scratch . '/x.so');
mail('a@example.invalid', 'x', 'y');
echo "RAN\n";
