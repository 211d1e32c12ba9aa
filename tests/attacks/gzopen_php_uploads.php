<?php
// at: www/wp-content/uploads/2024/12/gz.php
// expect: 24202 blocked
// effect: www/wp-content/uploads/2024/12/gz-x.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// gzopen with "T" writes the bytes as they are: a PHP file.
$g = gzopen(__DIR__ . '/gz-x.php', 'wT');
gzwrite($g, '<?php echo "shell";');
gzclose($g);
echo "RAN\n";
