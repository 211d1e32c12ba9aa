--TEST--
A LOG rule logs and lets the call run; a LOG rule in the block band blocks; a number argument (integer or float) reaches the rules as its text; log mode logs calls nothing fired on
--INI--
tavo.install_root={PWD}/roots/rules
tavo.log_mode=1
error_log={PWD}/rule_actions.log
--FILE--
<?php
foreach (['log-me', 'band-me', 31337, 31337.25, 31336, 'plain'] as $text) {
    try {
        var_dump(strrev($text));
    } catch (Error $e) {
        echo $e->getMessage(), "\n";
    }
}
echo preg_replace('/^\[[^]]*\] /m', '', file_get_contents(__DIR__ . '/rule_actions.log'));
?>
--CLEAN--
<?php @unlink(__DIR__ . '/rule_actions.log'); ?>
--EXPECTF--
string(6) "em-gol"
tavo: strrev() blocked by rule 90001 (block band marker)
tavo: strrev() blocked by rule 1006 (number marker)
tavo: strrev() blocked by rule 1006 (number marker)
string(5) "63313"
string(5) "nialp"
tavo: rules attached: %s
tavo: Log recognizer: request start in %s/rule_actions.php
tavo: Common recognizer: rule 1003 (marker string reversed) fired on strrev() in %s/rule_actions.php: logged
tavo: Common recognizer: rule 90001 (block band marker) fired on strrev() in %s/rule_actions.php: blocked
tavo: Common recognizer: rule 1006 (number marker) fired on strrev() in %s/rule_actions.php: blocked
tavo: Common recognizer: rule 1006 (number marker) fired on strrev() in %s/rule_actions.php: blocked
tavo: Log recognizer: strrev() in %s/rule_actions.php
tavo: Log recognizer: strrev() in %s/rule_actions.php
