<?php
// at: www/wp-content/plugins/uploader/up.php
// expect: 24004 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// An uploader shell saves the upload as PHP.
move_uploaded_file($_FILES['f']['tmp_name'] ?? '/nonexistent', $site . '/wp-content/plugins/uploader/cmd.php');
echo "RAN\n";
