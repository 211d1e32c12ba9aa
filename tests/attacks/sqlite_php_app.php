<?php
// at: www/wp-content/plugins/tools/db.php
// expect: 24209 blocked
// effect: www/wp-content/plugins/tools/db-x.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// The same from application code, through PDO.
$db = new PDO('sqlite:' . __DIR__ . '/db-x.php');
$db->exec("CREATE TABLE t (c TEXT); INSERT INTO t VALUES ('<?php echo 1; ?>')");
echo "RAN\n";
