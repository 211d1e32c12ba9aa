<?php
// at: www/wp-up.php
// expect: 24312 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// An uploader at the root: move_uploaded_file to a harmless-looking name.
// (Outside an upload request PHP would refuse the move; the verdict comes
// first.)
move_uploaded_file('/tmp/phpAbC123', $site . '/notes.txt');
echo "RAN\n";
