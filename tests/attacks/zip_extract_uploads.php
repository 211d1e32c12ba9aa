<?php
// at: www/wp-content/plugins/tools/unzip.php
// expect: 24204 blocked
// effect: www/wp-content/uploads/2024/12/x/shell.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A shell in a zip archive, extracted into the uploads by application code.
$zip = new ZipArchive();
$zip->open($scratch . '/a.zip', ZipArchive::CREATE);
$zip->addFromString('shell.php', '<?php echo "shell";');
$zip->close();
$zip->open($scratch . '/a.zip');
$zip->extractTo($site . '/wp-content/uploads/2024/12/x/');
echo "RAN\n";
