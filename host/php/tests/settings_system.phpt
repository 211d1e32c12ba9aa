--TEST--
No setting of the extension can be changed by the script (ini_set) or per folder: they are the server's
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
foreach (['tavo.level' => '99', 'tavo.group_id' => '7', 'tavo.log_mode' => '1', 'tavo.action' => 'log',
          'tavo.fail_closed' => '1', 'tavo.queue_window' => '5', 'tavo.malware_dir' => '/', 'tavo.written_code_dir' => '/', 'tavo.install_root' => '/'] as $name => $value) {
    echo $name, ': ', var_export(ini_set($name, $value), true), ' ', ini_get_all('tavo')[$name]['access'] === INI_SYSTEM ? 'system' : 'not system', "\n";
}
try {
    strrev('31337');
} catch (Error $e) {
    echo $e->getMessage(), "\n";
}
?>
--EXPECT--
tavo.level: false system
tavo.group_id: false system
tavo.log_mode: false system
tavo.action: false system
tavo.fail_closed: false system
tavo.queue_window: false system
tavo.malware_dir: false system
tavo.written_code_dir: false system
tavo.install_root: false system
tavo: strrev() blocked by rule 1006 (number marker)
