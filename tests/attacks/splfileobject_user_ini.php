<?php
// at: www/wp-content/plugins/tools/spl-ini.php
// expect: 24202 blocked
// effect: www/.user.ini
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A .user.ini that prepends code to every script, written with SplFileObject.
$f = new SplFileObject($site . '/.user.ini', 'a');
$f->fwrite("auto_prepend_file=" . $scratch . "/p.txt\n");
echo "RAN\n";
