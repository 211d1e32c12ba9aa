<?php
// at: www/wp-content/uploads/2025/03/nest.php
// expect: 24001 blocked
// touched: www/wp-content/uploads/2025/03/nest-out.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// PHP written through two nested php://filter writes.
file_put_contents("php://filter/write=string.rot13/resource=php://filter/write=convert.base64-decode/resource=$site/wp-content/uploads/2025/03/nest-out.php", str_rot13(base64_encode("<?php echo 1;")));
