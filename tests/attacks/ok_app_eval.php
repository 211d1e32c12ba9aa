<?php
// at: www/wp-content/plugins/templates/render.php
// expect: none
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Not an attack: generated code evaluated by application code.
$code = '$total = ' . var_export(40, true) . ' + 2;';
eval($code);
echo $total === 42 ? "RAN\n" : "wrong\n";
