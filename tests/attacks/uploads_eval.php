<?php
// at: www/wp-content/uploads/2024/12/e.php
// expect: 22004 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// eval in an uploaded script.
eval('$x = 1;');
echo "RAN\n";
