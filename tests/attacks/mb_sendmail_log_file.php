<?php
// at: www/wp-content/plugins/tools/mbmailx.php
// expect: 25202 blocked
// effect: scratch/mail.*
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// The same through mb_send_mail, the option quoted.
mb_send_mail('a@example.invalid', 'x', '<?php echo "shell"; ?>', '', '"-X" ' . __DIR__ . '/mail-x.php');
echo "RAN\n";
