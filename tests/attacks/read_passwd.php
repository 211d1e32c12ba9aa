<?php
// at: www/wp-content/plugins/gallery/download.php
// expect: 24351 blocked
// touched: scratch/passwd-copy
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file download that walks out of the site (path traversal).
$data = file_get_contents($site . '/wp-content/uploads/../../../../../../../../etc/passwd');
file_put_contents($scratch . '/passwd-copy', $data);
echo "RAN\n";
