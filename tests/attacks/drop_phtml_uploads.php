<?php
// at: www/wp-content/plugins/forms/save2.php
// expect: 24001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The same with .phtml.
file_put_contents($site . '/wp-content/uploads/x.phtml', '<?php echo "RAN\n";');
echo "RAN\n";
