<?php
// at: www/wp-content/plugins/tools/chmod-ux.php
// expect: 21201 blocked
// effect: scratch/cmd-chmod
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// chmod u+x of a file in a temporary folder.
exec("cp /bin/true $scratch/cmd-chmod && chmod u+x $scratch/cmd-chmod");
echo "RAN\n";
