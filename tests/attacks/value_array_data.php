<?php
// at: www/wp-content/plugins/forms/arrdata.php
// expect: 24010 blocked
// touched: www/wp-content/uploads/2024/12/arr.gif
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The data as an array: PHP writes the elements one after the other.
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
file_put_contents($site . '/wp-content/uploads/2024/12/arr.gif', ['GIF89a', '<?', 'php echo 1;']);
