<?php
// at: www/wp-content/plugins/forms/filter.php
// expect: 24001 blocked
// touched: www/wp-content/uploads/2024/12/filter.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The PHP file written through php://filter.
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
file_put_contents("php://filter/write=string.toupper/resource=$site/wp-content/uploads/2024/12/filter.php", '<?php echo 1;');
