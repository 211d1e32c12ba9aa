--TEST--
Without usable rules and with tavo.fail_closed no PHP code runs
--INI--
tavo.install_root={PWD}/roots/empty
tavo.fail_closed=1
error_log={PWD}/fail_closed.log
--FILE--
<?php
echo "must not run\n";
?>
--CLEAN--
<?php @unlink(__DIR__ . '/fail_closed.log'); ?>
--EXPECTF--
Fatal error: tavo: no rules attached and tavo.fail_closed is on: PHP code is not run in Unknown on line 0
