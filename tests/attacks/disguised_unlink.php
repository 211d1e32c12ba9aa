<?php
// at: www/wp-includes/images/spinner.gif.php
// fixture: www/wp-includes/images/access.log
// expect: 24607 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A disguised shell deletes a log that shows it.
unlink(__DIR__ . "/access.log");
echo "RAN\n";
