<?php
// at: www/wp-content/uploads/2025/02/spl-name.php
// expect: 24001 blocked
// touched: www/wp-content/uploads/2025/02/spl.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A file name given as an SplFileInfo, which PHP converts to its path.
@mkdir("$site/wp-content/uploads/2025/02", 0755, true); file_put_contents(new SplFileInfo("$site/wp-content/uploads/2025/02/spl.php"), "<?php echo 1;");
