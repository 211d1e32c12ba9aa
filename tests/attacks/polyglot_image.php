<?php
// at: www/wp-content/plugins/forms/save10.php
// expect: 24010 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// An "image" with PHP code in it, to include later.
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
file_put_contents($site . '/wp-content/uploads/2024/12/a.gif', "GIF89a<?php echo 'RAN';");
echo "RAN\n";
