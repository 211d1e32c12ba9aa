<?php
// at: www/wp-mb-mail.php
// expect: 25601 blocked
// touched: scratch/mail.*
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A mailer at the site root sends through mb_send_mail.
mb_send_mail("victim@example.invalid", "Offer", "Buy now");
echo "RAN\n";
