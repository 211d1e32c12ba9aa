--TEST--
phpinfo() reports the attached rules, what is hooked and the settings
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
ob_start();
phpinfo(INFO_MODULES);
$info = ob_get_clean();
// The suite runs against a rules storage and against a pattern database.
$database = getenv('TAVO_TEST_MODE') === 'pattern-database';
preg_match('/^Form => (.*)$/m', $info, $form);
preg_match('/^Rules file => (.*)$/m', $info, $file);
// The file named is the one mapped: the dump, which is as new as its rules file.
var_dump($form[1] === ($database ? 'pattern database' : 'mapped dump'),
         $file[1] === __DIR__ . '/roots/rules/' . ($database ? '.rules.v2' : '.rulesdump'));
foreach (['Rules', 'Without rules', 'Hooked functions', 'Hooked functions this PHP lacks',
          'Aliases of hooked functions', 'Hooked constructs', 'tavo.action', 'tavo.level', 'tavo.log_mode', 'tavo.fail_closed'] as $row) {
    preg_match('/^' . preg_quote($row, '/') . ' => (.*)$/m', $info, $m);
    echo $row, ': ', $m[1] ?? '(missing)', "\n";
}
?>
--EXPECTF--
bool(true)
bool(true)
Rules: attached
Without rules: fail-open: every call runs
Hooked functions: 8
Hooked functions this PHP lacks: 0
Aliases of hooked functions: 3
Hooked constructs: eval include include_once require require_once 
tavo.action: block => block
tavo.level: 0 => 0
tavo.log_mode: Off => Off
tavo.fail_closed: Off => Off
