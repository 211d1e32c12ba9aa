<?php
// PHPMailer (Debian's libphp-phpmailer) sends through mail() and through
// sendmail (popen), with an HTML body and an attachment, to the test's mail
// sink. Argument: the scratch folder.
require '/usr/share/php/libphp-phpmailer/autoload.php';

use PHPMailer\PHPMailer\PHPMailer;

$scratch = $argv[1];
file_put_contents("$scratch/report.csv", "id,total\n1,42\n");
foreach (['isMail', 'isSendmail'] as $transport) {
    $mail = new PHPMailer(true);
    $mail->$transport();
    $mail->setFrom('shop@example.invalid', 'Shop');
    $mail->addAddress('customer@example.invalid', 'A Customer');
    $mail->addReplyTo('help@example.invalid');
    $mail->Subject = "Your order ($transport)";
    $mail->isHTML(true);
    $mail->Body = '<h1>Thank you</h1><p>Your order <b>#42</b> ships today.</p>';
    $mail->AltBody = 'Thank you. Your order #42 ships today.';
    $mail->addAttachment("$scratch/report.csv");
    $mail->send();
}
echo "sent\n";
