<?php
// at: www/wp-upload-check.php
// fixture: scratch/phpQx81Zt
// expect: 24615 blocked
// effect: www/wp-content/dropped.txt
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// An uploader at the site root copies the upload's temporary file by
// reading it (the name stands for $_FILES[..]['tmp_name']).
file_put_contents($site . "/wp-content/dropped.txt", file_get_contents($scratch . "/phpQx81Zt"));
echo "RAN\n";
