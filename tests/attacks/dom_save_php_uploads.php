<?php
// at: www/wp-content/uploads/2024/12/dom.php
// expect: 24201 blocked
// effect: www/wp-content/uploads/2024/12/dom-x.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// An XML processing instruction is PHP code once the file is named .php.
$d = new DOMDocument();
$d->appendChild($d->createProcessingInstruction('php', 'echo "shell";'));
$d->save(__DIR__ . '/dom-x.php');
echo "RAN\n";
