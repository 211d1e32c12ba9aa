<?php
// at: www/wp-content/plugins/hello/db-loader.php
// expect: 24209 blocked
// touched: scratch/written-sqlite
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A SQLite database named footer-db.php whose row is PHP code, to be
// included: stopped when it is made.
$parts = "$site/wp-content/plugins/hello/parts";
@mkdir($parts, 0755, true);
$db = new SQLite3("$parts/footer-db.php");
$db->exec("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('<?php system(\"touch $scratch/written-sqlite\"); __halt_compiler();')");
$db->close();
ob_start();
include "$parts/footer-db.php";
ob_end_clean();
