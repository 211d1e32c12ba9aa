<?php
// at: www/wp-admin/includes/image-tools.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: application code runs a command and fetches a local file.
exec('id', $out);
$data = file_get_contents(__FILE__);
echo "RAN\n";
