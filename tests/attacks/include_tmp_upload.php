<?php
// at: www/wp-content/plugins/forms/submit.php
// fixture: scratch/phpAb3xYz
// expect: 23001 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// include of PHP's upload temporary file ($_FILES[...]['tmp_name']).
include $scratch . '/phpAb3xYz';
