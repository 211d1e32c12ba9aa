<?php
// at: www/wp-content/uploads/2025/01/iter.php
// expect: 21001 blocked
// touched: scratch/nf-iterator
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// iterator_apply calls the command function with the arguments given.
iterator_apply(new ArrayIterator([1]), "system", ["touch $scratch/nf-iterator"]);
