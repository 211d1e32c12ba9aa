--TEST--
An include of a file marked as danger is blocked, through a link to it too, whether PHP resolves the path afresh or from its realpath cache; an unmarked file is included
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
@unlink(__DIR__ . '/marked-link.inc');
symlink(__DIR__ . '/marked.inc', __DIR__ . '/marked-link.inc');
foreach ([__DIR__ . '/marked-link.inc', __DIR__ . '/marked-link.inc', __DIR__ . '//./marked-link.inc'] as $path) {
    try {
        var_dump(include $path);
    } catch (Error $e) {
        echo $e->getMessage(), "\n";
    }
}
var_dump(include __DIR__ . '/plain.inc');
?>
--CLEAN--
<?php @unlink(__DIR__ . '/marked-link.inc'); ?>
--EXPECT--
string(9) "plain ran"
tavo: include() blocked by rule 1004 (include of a file marked as danger)
tavo: require_once() blocked by rule 1004 (include of a file marked as danger)
tavo: include() blocked by rule 1004 (include of a file marked as danger)
tavo: include() blocked by rule 1004 (include of a file marked as danger)
tavo: include() blocked by rule 1004 (include of a file marked as danger)
string(9) "plain ran"
