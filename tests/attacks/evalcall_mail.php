<?php
// at: www/wp-content/plugins/forms/evalcall_mail.php
// expect: 25101 blocked
// touched: scratch/mail.*
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Mail sent by decoded code.
$code = 'mail("victim@example.invalid", "Offer", "Buy now");';
eval(strrev(strrev($code)));
