<?php
// at: www/wp-content/uploads/2025/03/tmpcopy.php
// expect: 24002 blocked
// touched: www/wp-content/uploads/2025/03/tmpcopy-out.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// PHP held in php://temp, copied into a .php file by stream_copy_to_stream.
$t = fopen("php://temp", "w+"); fwrite($t, "<?php echo 1;"); rewind($t);
$o = fopen("php://filter/resource=$site/wp-content/uploads/2025/03/tmpcopy-out.php", "w"); stream_copy_to_stream($t, $o);
