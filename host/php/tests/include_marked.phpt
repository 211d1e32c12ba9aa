--TEST--
An include of a file marked as danger is blocked; an unmarked file is included
--INI--
tavo.install_root={PWD}/roots/rules
tavo.malware_dir={PWD}/malware
--FILE--
<?php
var_dump(include __DIR__ . '/plain.inc');
foreach (['include', 'require_once'] as $how) {
    try {
        var_dump($how === 'include' ? include __DIR__ . '/marked.inc' : require_once 'marked.inc');
    } catch (Error $e) {
        echo $e->getMessage(), "\n";
    }
}
?>
--EXPECT--
string(9) "plain ran"
tavo: include() blocked by rule 1004 (include of a file marked as danger)
tavo: require_once() blocked by rule 1004 (include of a file marked as danger)
