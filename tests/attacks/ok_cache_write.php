<?php
// at: www/wp-content/plugins/cache/store.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: a cache writes PHP into its own folder, through a temporary
// name, and includes it.
@mkdir($site . '/wp-content/cache/pages', 0755, true);
$tmp = tempnam($site . '/wp-content/cache/pages', 'tmp');
file_put_contents($tmp, '<?php return 42;');
rename($tmp, $site . '/wp-content/cache/pages/home.php');
echo (include $site . '/wp-content/cache/pages/home.php') === 42 ? "RAN\n" : "wrong\n";
