<?php
// at: www/wp-content/plugins/tools/untarphp.php
// expect: 24210 blocked
// effect: scratch/c.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A compressed tar decompressed under a PHP extension: the tar holds the
// PHP text as it is.
$tar = new PharData($scratch . '/c.tar');
$tar->addFromString('a.txt', '<?php echo "shell"; __halt_compiler();');
$gz = $tar->compress(Phar::GZ);
unset($tar);
$gz->decompress('php');
echo "RAN\n";
