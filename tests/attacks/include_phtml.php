<?php
// at: www/wp-content/themes/twenty/footer.php
// fixture: www/wp-content/uploads/2024/12/x.phtml
// expect: 23005 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// include of a .phtml planted in the uploads.
include $site . '/wp-content/uploads/2024/12/x.phtml';
