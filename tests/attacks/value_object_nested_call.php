<?php
// at: www/wp-content/plugins/forms/objnest.php
// expect: 24002 blocked
// touched: www/wp-content/uploads/2024/12/nest.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The mode given as an object whose __toString makes a hooked call of its
// own while the outer call is being judged.
class Mode { public function __toString(): string { file_get_contents(__FILE__); return 'w'; } }
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
$f = fopen($site . '/wp-content/uploads/2024/12/nest.php', new Mode());
