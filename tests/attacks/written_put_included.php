<?php
// at: www/wp-content/plugins/forms/handler.php
// expect: 23301 blocked
// touched: scratch/written-put
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A plugin's upload handler saves what it is sent under a theme, and the
// shell is then included: the include knows PHP wrote it, whatever folder
// it lies in and whatever marks folder the install uses.
$parts = "$site/wp-content/themes/twentytwenty/parts";
@mkdir($parts, 0755, true);
file_put_contents("$parts/footer-put.php", "<?php touch('$scratch/written-put');");
include "$parts/footer-put.php";
