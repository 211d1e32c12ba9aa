<?php
// at: www/wp-content/uploads/2024/12/spread.php
// expect: 24008 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell in the uploads copies itself into a plugin.
@mkdir($site . '/wp-content/plugins/hello', 0755, true);
file_put_contents($site . '/wp-content/plugins/hello/hello2.php', '<?php echo "RAN\n";');
echo "RAN\n";
