--TEST--
Without usable rules PHP starts, logs it once and lets every call run
--INI--
tavo.install_root={PWD}/roots/empty
error_log={PWD}/fail_open.log
--FILE--
<?php
echo eval(base64_decode('cmV0dXJuICJyYW4iOw==')), "\n";
echo system('echo shell'), "\n";
echo file_get_contents(__DIR__ . '/fail_open.log');
?>
--CLEAN--
<?php @unlink(__DIR__ . '/fail_open.log'); ?>
--EXPECTF--
ran
shell
shell
[%s] tavo: no usable rules under %s/roots/empty/ (attach result 2); running without rules, every call is let through
