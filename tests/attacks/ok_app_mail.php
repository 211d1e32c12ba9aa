<?php
// at: www/wp-includes/pluggable-mail.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: the application sends mail (to the test's sink).
mail('admin@example.invalid', 'New comment', 'A comment is waiting.');
echo "RAN\n";
