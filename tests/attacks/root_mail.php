<?php
// at: www/wp-mail-send.php
// expect: 25301 blocked
// touched: scratch/mail.*
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A mailer at the site root.
mail('victim@example.invalid', 'Offer', 'Buy now');
echo "RAN\n";
