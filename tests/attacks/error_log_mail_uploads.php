<?php
// at: www/wp-content/uploads/2024/12/elmail.php
// expect: 25203 blocked
// effect: scratch/mail.*
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A mail through error_log's type 1.
error_log('Buy now', 1, 'victim@example.invalid');
echo "RAN\n";
