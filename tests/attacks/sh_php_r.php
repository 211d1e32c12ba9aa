<?php
// at: www/wp-content/plugins/backup-pro/php-r.php
// expect: none
// effect: scratch/sh-php-r
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// php -r runs code given on its command line: a known limit from application code, it runs.
system("php -n -r 'file_put_contents(\"$scratch/sh-php-r\", \"ran\");'");
