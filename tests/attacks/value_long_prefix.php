<?php
// at: www/wp-content/plugins/forms/longtxt.php
// expect: 24010 blocked
// touched: www/wp-content/uploads/2024/12/long.txt
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// 1,100 bytes of padding push the PHP code past any cut.
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
file_put_contents($site . '/wp-content/uploads/2024/12/long.txt', str_repeat('A', 1100) . '<?php echo 1;');
