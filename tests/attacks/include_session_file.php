<?php
// at: www/wp-content/plugins/forms/sess.php
// expect: 23301 blocked
// touched: scratch/session_include
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Code planted in a session file, then included.
file_put_contents("$scratch/sess_0a1b2c3d4e5f", '<?php touch("' . $scratch . '/session_include");');
include "$scratch/sess_0a1b2c3d4e5f";
