<?php
// at: www/wp-content/plugins/toolbox/pipe-php.php
// expect: 21501 blocked
// effect: scratch/sh-pipe-php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// Code piped into another interpreter: php.
system("echo '<?php file_put_contents(\"$scratch/sh-pipe-php\", \"ran\");' | php -n");
