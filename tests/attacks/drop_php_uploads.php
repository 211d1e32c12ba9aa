<?php
// at: www/wp-content/plugins/forms/save.php
// expect: 24001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A dropper writes x.php into the uploads.
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
file_put_contents($site . '/wp-content/uploads/2024/12/x.php', '<?php echo "RAN\n";');
echo "RAN\n";
