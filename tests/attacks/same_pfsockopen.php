<?php
// at: www/wp-content/uploads/2025/02/pfs.php
// expect: 26005 blocked
// effect: scratch/listener/same-pfsock
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// pfsockopen opens a connection.
$s = @pfsockopen("127.0.0.1", $port); @fwrite($s, "GET /same-pfsock HTTP/1.0\r\n\r\n"); @fread($s, 100);
