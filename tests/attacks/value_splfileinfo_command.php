<?php
// at: www/wp-content/plugins/toolbox/spl-command.php
// expect: 21501 blocked
// effect: scratch/val-spl-command
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A command given as an SplFileInfo, which PHP converts to its path: code
// piped into php.
$c = new SplFileInfo("echo '<?php file_put_contents(\"$scratch/val-spl-command\", \"ran\");' | php -n");
passthru($c);
