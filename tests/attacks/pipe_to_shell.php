<?php
// at: www/wp-admin/tools-extra.php
// expect: 21003 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A command piped into a shell, from an application script.
system('echo id | sh');
echo "RAN\n";
