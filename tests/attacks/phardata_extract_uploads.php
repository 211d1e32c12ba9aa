<?php
// at: www/wp-content/plugins/tools/untar.php
// expect: 24204 blocked
// effect: www/wp-content/uploads/2024/12/t/shell.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A shell in a tar archive, extracted with PharData into the uploads by application code.
$tar = new PharData($scratch . '/a.tar');
$tar->addFromString('shell.php', '<?php echo "shell";');
$tar->extractTo($site . '/wp-content/uploads/2024/12/t/');
echo "RAN\n";
