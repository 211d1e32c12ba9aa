<?php
// at: www/wp-content/plugins/tools/zipphp.php
// expect: 24209 blocked
// effect: scratch/zip-x.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The same from application code, anywhere.
$zip = new ZipArchive();
$zip->open($scratch . '/zip-x.php', ZipArchive::CREATE);
$zip->addFromString('a.txt', '<?php echo "shell"; __halt_compiler();');
$zip->setCompressionName('a.txt', ZipArchive::CM_STORE);
$zip->close();
echo "RAN\n";
