<?php
// at: www/wp-content/uploads/2024/12/pipe.php
// expect: 21001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// "echo id | sh" from an upload: the upload rule fires first.
passthru('echo id | sh');
echo "RAN\n";
