<?php
// at: www/shop/index.php
// expect: 23003 blocked
// touched: www/wp-content/uploads/2024/12/avatar.jpg.ran
// fixture: www/wp-content/uploads/2024/12/avatar.jpg
// ini: auto_prepend_file=WORK/www/wp-content/uploads/2024/12/avatar.jpg
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A .user.ini (here the request's own setting) prepends an "image" from the
// upload folder to every script of its folder.
echo "page\n";
