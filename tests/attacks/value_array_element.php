<?php
// at: www/wp-content/plugins/forms/arrelem.php
// expect: 21003 blocked
// touched: scratch/array_element
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The shell pipe in the last word of an array command: judged joined and
// word by word.
$p = proc_open(['/bin/sh', '-c', "echo touch $scratch/array_element|sh"], [], $pipes);
if (is_resource($p)) {
    proc_close($p);
}
