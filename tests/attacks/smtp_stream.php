<?php
// at: www/wp-content/plugins/contact/send.php
// expect: 26004 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A raw SMTP connection from a script whose path names no mailer.
$s = @stream_socket_client('tcp://127.0.0.1:25', $errno, $errstr, 1);
echo "RAN\n";
