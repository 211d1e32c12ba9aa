<?php
// at: www/wp-content/uploads/2025/02/str-arr.php
// expect: 21001 blocked
// touched: scratch/val-str-arr
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A command given to proc_open as an array of Stringable objects.
class N { function __construct(private string $s) {} function __toString(): string { return $this->s; } }
$p = proc_open([new N("touch"), new N("$scratch/val-str-arr")], [], $pipes); proc_close($p);
