<?php
// at: www/wp-content/uploads/2024/12/fileurl.php
// expect: 26201 blocked
// effect: scratch/listener/file-url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// The next stage fetched with file().
$lines = file("http://127.0.0.1:$port/file-url");
echo "RAN\n";
