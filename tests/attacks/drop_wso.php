<?php
// at: www/wp-content/plugins/forms/save9.php
// expect: 24009 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file written under a web-shell name, outside the uploads.
file_put_contents($site . '/wp-content/plugins/forms/wso.php', 'x');
echo "RAN\n";
