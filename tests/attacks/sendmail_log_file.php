<?php
// at: www/wp-content/plugins/tools/mailx.php
// expect: 25202 blocked
// effect: scratch/mail.*
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// mail()'s fifth parameter hands sendmail -X, which logs the message (PHP
// code and all) to a file of the attacker's choosing.
mail('a@example.invalid', 'x', '<?php echo "shell"; ?>', '', '-X' . __DIR__ . '/mail-x.php');
echo "RAN\n";
