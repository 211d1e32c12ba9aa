<?php
// at: www/wp-content/plugins/filemanager/browse.php
// expect: 24355 blocked
// touched: scratch/listing
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file manager lists /etc.
file_put_contents($scratch . '/listing', implode("\n", scandir('/etc')));
echo "RAN\n";
