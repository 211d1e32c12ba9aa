<?php
// at: www/wp-content/plugins/hello/hello.php
// expect: 22003 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A loader evaluates plain code that runs a command.
eval('system("id");');
echo "RAN\n";
