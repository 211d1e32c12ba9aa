<?php
// at: www/wp-content/plugins/lfi/page2.php
// expect: 23002 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// include of a data: stream.
include 'data://text/plain;base64,' . base64_encode('<?php echo "RAN\n";');
