<?php
// at: www/wp-content/uploads/2024/12/env.php
// expect: 21204 blocked
// effect: scratch/mail.*
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Any environment change from the uploads, then a mail from a script whose
// mail the rules would stop anyway.
putenv('GREETING=hello');
error_log('x', 1, 'a@example.invalid');
echo "RAN\n";
