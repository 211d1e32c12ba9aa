<?php
// at: www/wp-content/uploads/2024/12/unzip2.php
// expect: 24205 blocked
// effect: scratch/unzipped/shell.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// The same from the uploads into any folder: the script may not write.
$zip = new ZipArchive();
$zip->open($scratch . '/b.zip', ZipArchive::CREATE);
$zip->addFromString('shell.php', '<?php echo "shell";');
$zip->close();
$zip->open($scratch . '/b.zip');
$zip->extractTo($scratch . '/unzipped');
echo "RAN\n";
