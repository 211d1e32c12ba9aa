<?php
// at: www/wp-content/plugins/forms/objfopen.php
// expect: 24002 blocked
// touched: www/wp-content/uploads/2024/12/objf.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// fopen of an object file name, for writing.
class Name { public function __construct(private string $n) {} public function __toString(): string { return $this->n; } }
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
$f = fopen(new Name($site . '/wp-content/uploads/2024/12/objf.php'), 'w');
