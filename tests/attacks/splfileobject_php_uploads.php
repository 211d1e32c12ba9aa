<?php
// at: www/wp-content/uploads/2024/12/spl.php
// expect: 24202 blocked
// effect: www/wp-content/uploads/2024/12/spl-x.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A PHP file written with SplFileObject instead of fopen/fwrite.
$f = new SplFileObject(__DIR__ . '/spl-x.php', 'w');
$f->fwrite('<?php echo "shell";');
echo "RAN\n";
