<?php
// at: www/wp-content/plugins/forms/procarr.php
// expect: 21003 blocked
// touched: scratch/proc_open_array
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A command given to proc_open as an array of words.
$p = proc_open(['sh', '-c', "echo touch $scratch/proc_open_array | sh"], [], $pipes);
if (is_resource($p)) {
    proc_close($p);
}
