<?php
// at: www/wp-admin/async-upload.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: media written into the uploads, read back.
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
file_put_contents($site . '/wp-content/uploads/2024/12/photo.jpg', "\xff\xd8\xff\xe0JFIF");
$h = fopen($site . '/wp-content/uploads/2024/12/photo.jpg', 'rb');
fclose($h);
echo "RAN\n";
