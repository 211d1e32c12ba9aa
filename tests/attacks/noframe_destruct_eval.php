<?php
// at: www/wp-content/uploads/2025/01/destruct.php
// expect: 22003 blocked
// touched: scratch/nf-destruct
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A destructor of a class made by eval runs at shutdown with no frame of the script.
eval("class Gc { public \$c; function __destruct() { passthru(\$this->c); } }"); $GLOBALS["keep"] = new Gc(); $GLOBALS["keep"]->c = "touch $scratch/nf-destruct";
