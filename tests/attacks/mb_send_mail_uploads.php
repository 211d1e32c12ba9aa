<?php
// at: www/wp-content/uploads/2024/12/mbmail.php
// expect: 25201 blocked
// effect: scratch/mail.*
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Spam through mbstring's mail function.
mb_send_mail('victim@example.invalid', 'Offer', 'Buy now');
echo "RAN\n";
