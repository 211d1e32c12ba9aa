--TEST--
A script rule does not fire in another script
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
var_dump(strrev('script-only'));
?>
--EXPECT--
string(11) "ylno-tpircs"
