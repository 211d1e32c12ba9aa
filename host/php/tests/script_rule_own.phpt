--TEST--
A script rule fires in the script it names
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
try {
    var_dump(strrev('script-only'));
} catch (Error $e) {
    echo $e->getMessage(), "\n";
}
?>
--EXPECT--
tavo: strrev() blocked by rule 5001 (marker reversed in one script only)
