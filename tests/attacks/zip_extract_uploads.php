<?php
// at: www/wp-content/uploads/2024/12/unzip.php
// expect: 24204 blocked
// effect: www/wp-content/uploads/2024/12/x/shell.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A shell in a zip archive, extracted into the uploads.
$zip = new ZipArchive();
$zip->open($scratch . '/a.zip', ZipArchive::CREATE);
$zip->addFromString('shell.php', '<?php echo "shell";');
$zip->close();
$zip->open($scratch . '/a.zip');
$zip->extractTo(__DIR__ . '/x/');
echo "RAN\n";
