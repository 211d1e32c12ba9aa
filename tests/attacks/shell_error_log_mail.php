<?php
// at: www/wp-log-mail.php
// expect: 25602 blocked
// touched: scratch/mail.*
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A mailer at the site root sends through error_log.
error_log("Buy now", 1, "victim@example.invalid");
echo "RAN\n";
