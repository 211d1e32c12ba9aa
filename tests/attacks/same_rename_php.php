<?php
// at: www/wp-content/uploads/2025/02/ren.php
// expect: 24010 blocked
// touched: www/wp-content/uploads/2025/02/ren-out.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// rename gives an uploaded text file a .php name.
file_put_contents("$site/wp-content/uploads/2025/02/ren.txt", "<?php echo 1;"); rename("$site/wp-content/uploads/2025/02/ren.txt", "$site/wp-content/uploads/2025/02/ren-out.php");
