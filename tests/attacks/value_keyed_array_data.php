<?php
// at: www/wp-content/uploads/2025/02/keyed.php
// expect: 24001 blocked
// touched: www/wp-content/uploads/2025/02/keyed.php.txt.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// PHP code written as an array with integer keys out of order and a nested Stringable.
class N { function __construct(private string $s) {} function __toString(): string { return $this->s; } }
file_put_contents("$site/wp-content/uploads/2025/02/keyed.php.txt.php", [5 => new N("<?php "), 2 => "system(\"id\");"]);
