<?php
// at: www/wp-content/plugins/hello/extra.php
// malware: www/wp-content/plugins/hello/lib/helper.php
// expect: 23006 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// include of a file the malware directory marks.
include $site . '/wp-content/plugins/hello/lib/helper.php';
