<?php
// at: www/wp-upload-files.php
// expect: 24313 blocked
// touched: www/wp-content/files/invoice.pdf
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// An uploader at the root saves what it receives under the name it is
// sent, here with copy() of the upload's temporary file.
$tmp = $scratch . '/phpQw3Rt9';
file_put_contents($tmp, "%PDF-1.4 not really\n");
$_FILES['f'] = ['name' => 'invoice.pdf', 'tmp_name' => $tmp, 'error' => 0];
@mkdir($site . '/wp-content/files', 0755, true);
copy($_FILES['f']['tmp_name'], $site . '/wp-content/files/' . basename($_FILES['f']['name']));
echo "RAN\n";
