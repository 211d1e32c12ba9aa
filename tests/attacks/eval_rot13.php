<?php
// at: www/wp-config-extra.php
// expect: 22001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// eval(str_rot13(...)).
eval(str_rot13('rpub "uryyb";'));
echo "RAN\n";
