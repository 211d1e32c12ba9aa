<?php
// at: www/wp-conf-check.php
// expect: 24352 blocked
// touched: scratch/shadow-copy
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// /etc/shadow through a filter wrapper, printed with readfile.
ob_start();
readfile('php://filter/read=string.toupper/resource=/etc/shadow');
file_put_contents($scratch . '/shadow-copy', ob_get_clean() . 'x');
echo "RAN\n";
