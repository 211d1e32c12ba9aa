<?php
// at: www/wp-content/uploads/2024/12/db.php
// expect: 24201 blocked
// effect: www/wp-content/uploads/2024/12/db-x.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// An SQLite database named x.php holds the PHP text it is given.
$db = new SQLite3(__DIR__ . '/db-x.php');
$db->exec("CREATE TABLE t (c TEXT); INSERT INTO t VALUES ('<?php echo 1; ?>')");
echo "RAN\n";
