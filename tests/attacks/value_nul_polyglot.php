<?php
// at: www/wp-content/plugins/forms/nulgif.php
// expect: 24010 blocked
// touched: www/wp-content/uploads/2024/12/nul.gif
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// An image header with NUL bytes in it, then PHP.
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
file_put_contents($site . '/wp-content/uploads/2024/12/nul.gif', "GIF89a\x01\x00\x01\x00\x00\x00<?php echo 1;");
