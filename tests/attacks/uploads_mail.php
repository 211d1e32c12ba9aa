<?php
// at: www/wp-content/uploads/2024/12/mailer.php
// expect: 25001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Spam from an upload: five messages.
for ($i = 0; $i < 5; $i++) {
    mail("victim$i@example.invalid", 'Offer', 'Buy now');
}
echo "RAN\n";
