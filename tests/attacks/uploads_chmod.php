<?php
// at: www/wp-content/uploads/2024/11/perm.php
// fixture: www/wp-content/uploads/2024/11/notes.txt
// expect: 24607 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file manager in the uploads changes a file's mode.
chmod(__DIR__ . "/notes.txt", 0777);
echo "RAN\n";
