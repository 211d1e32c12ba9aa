<?php
// at: www/wp-dir-check.php
// expect: 24605 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file manager at the site root lists / through an iterator.
foreach (new DirectoryIterator("/") as $entry) { echo $entry->getFilename(), "\n"; }
echo "RAN\n";
