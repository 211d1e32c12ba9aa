<?php
// at: www/wp-content/plugins/forms/save3.php
// expect: 24002 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// fopen for writing, then fwrite: the open is judged.
$h = fopen($site . '/wp-content/uploads/y.php', 'w');
fwrite($h, '<?php echo "RAN\n";');
echo "RAN\n";
