<?php
// at: www/wp-content/plugins/forms/evalcall_write_php.php
// expect: 24101 blocked
// touched: www/wp-content/themes/twenty/evil.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// PHP written into a theme by decoded code.
@mkdir($site . '/wp-content/themes/twenty', 0755, true);
$code = 'file_put_contents("' . $site . '/wp-content/themes/twenty/evil.php", "<?php echo 1;");';
eval(strrev(strrev($code)));
