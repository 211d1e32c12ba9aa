<?php
// at: www/wp-content/plugins/forms/objname.php
// expect: 24001 blocked
// touched: www/wp-content/uploads/2024/12/obj.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file name given as an object: PHP converts it with __toString.
class Name { public function __construct(private string $n) {} public function __toString(): string { return $this->n; } }
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
file_put_contents(new Name($site . '/wp-content/uploads/2024/12/obj.php'), '<?php echo 1;');
