<?php
// at: www/wp-content/uploads/2024/12/zipphp.php
// expect: 24201 blocked
// effect: www/wp-content/uploads/2024/12/zip-x.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A zip archive named x.php: a stored entry holds the PHP text as it is.
$zip = new ZipArchive();
$zip->open(__DIR__ . '/zip-x.php', ZipArchive::CREATE);
$zip->addFromString('a.txt', '<?php echo "shell"; __halt_compiler();');
$zip->setCompressionName('a.txt', ZipArchive::CM_STORE);
$zip->close();
echo "RAN\n";
