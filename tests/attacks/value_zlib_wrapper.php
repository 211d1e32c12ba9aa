<?php
// at: www/wp-content/plugins/forms/zlib.php
// expect: 24001 blocked
// touched: www/wp-content/uploads/2024/12/zlib.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The PHP file written through compress.zlib://.
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
file_put_contents("compress.zlib://$site/wp-content/uploads/2024/12/zlib.php", '<?php echo 1;');
