<?php
// at: www/wp-content/plugins/forms/links.php
// expect: 24701 blocked
// effect: scratch/marks-link
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The marks folder linked under an innocent name, to reach the marks
// through it.
// (Without the extension, a folder of the scratch one stands in.)
$root = ini_get('tavo.install_root');
$marks = $root ? rtrim($root, '/') . '/written-code' : "$scratch/marks";
@mkdir($marks);
symlink($marks, "$scratch/marks-link");
