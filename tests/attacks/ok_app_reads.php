<?php
// at: www/wp-includes/functions-extra.php
// expect: none
// touched: scratch/app-reads
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: application code reads system facts and its own folders.
$facts = [file_get_contents('/proc/cpuinfo') !== false, is_array(file('/etc/hosts')), count(scandir($site)) > 0,
          count(glob($site . '/wp-includes/*.php')) > 0];
file_put_contents($scratch . '/app-reads', json_encode($facts));
echo "RAN\n";
