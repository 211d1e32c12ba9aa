<?php
// at: www/wp-content/plugins/tools/ok-commands.php
// expect: none
// effect: scratch/ok-cmd
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Commands an application runs, read as the shell reads them: nothing
// for the rules.
exec("/usr/bin/env LC_ALL=C ls -la \"$scratch\" | grep -c . > /dev/null && echo ran > '$scratch/ok-cmd'");
mail('admin@example.invalid', 'Report', 'Done.', '', '-fnoreply@example.invalid');
echo "RAN\n";
