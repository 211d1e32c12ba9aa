--TEST--
phpinfo() reports the attached rules, what is hooked and the settings
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
ob_start();
phpinfo(INFO_MODULES);
$info = ob_get_clean();
foreach (['Rules', 'Form', 'Rules file', 'Without rules', 'Hooked functions', 'Hooked functions this PHP lacks',
          'Hooked constructs', 'tavo.action', 'tavo.level', 'tavo.log_mode', 'tavo.fail_closed'] as $row) {
    preg_match('/^' . preg_quote($row, '/') . ' => (.*)$/m', $info, $m);
    echo $row, ': ', $m[1] ?? '(missing)', "\n";
}
?>
--EXPECTF--
Rules: attached
Form: rules storage
Rules file: %s/roots/rules/.rules
Without rules: fail-open: every call runs
Hooked functions: 7
Hooked functions this PHP lacks: 0
Hooked constructs: eval include include_once require require_once 
tavo.action: block => block
tavo.level: 0 => 0
tavo.log_mode: Off => Off
tavo.fail_closed: Off => Off
