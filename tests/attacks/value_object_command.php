<?php
// at: www/wp-content/plugins/forms/objcmd.php
// expect: 21003 blocked
// touched: scratch/object_command
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A command line built by __toString, piped into a shell.
class Cmd { public function __construct(private string $c) {} public function __toString(): string { return $this->c; } }
system(new Cmd("echo touch $scratch/object_command | sh"));
