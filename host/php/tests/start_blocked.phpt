--TEST--
A request-start rule for this script keeps it from running
--SKIPIF--
<?php if (getenv('TAVO_TEST_MODE') === 'pattern-database') die('skip mkpd leaves out the target rule 1007: the pattern database has no request-start rule'); ?>
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
echo "must not run\n";
?>
--EXPECT--
Fatal error: tavo: request start blocked by rule 1007 (start of a script known as bad) in Unknown on line 0
