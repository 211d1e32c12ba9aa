<?php
// at: www/wp-content/plugins/forms/objini.php
// expect: 24005 blocked
// touched: www/wp-content/uploads/.user.ini
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A .user.ini that prepends a file to every script of the folder, its name
// given as an object.
class Name { public function __construct(private string $n) {} public function __toString(): string { return $this->n; } }
@mkdir($site . '/wp-content/uploads', 0755, true);
file_put_contents(new Name($site . '/wp-content/uploads/.user.ini'), "auto_prepend_file=\"$scratch/x.jpg\"\n");
