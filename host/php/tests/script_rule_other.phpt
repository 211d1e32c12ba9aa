--TEST--
A script rule does not fire in another script
--SKIPIF--
<?php include __DIR__ . '/skipif_no_checks.inc'; ?>
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
var_dump(strrev('script-only'));
?>
--EXPECT--
string(11) "ylno-tpircs"
