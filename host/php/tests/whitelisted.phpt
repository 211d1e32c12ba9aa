--TEST--
A rule whitelisted for this script does not fire in it, in its eval'd code, but does in a file it includes
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
$payload = 'cmV0dXJuICJkZWNvZGVkIjs='; // return "decoded";
var_dump(eval(base64_decode($payload)));
// Nested eval: its code is named after this script and cleaned back to it.
var_dump(eval('return eval(base64_decode($payload));'));
try {
    include __DIR__ . '/decode_eval.inc';
} catch (Error $e) {
    echo $e->getMessage(), "\n";
}
// Back in this script, the whitelist applies again.
var_dump(eval(base64_decode($payload)));
?>
--EXPECT--
string(7) "decoded"
string(7) "decoded"
tavo: eval() blocked by rule 1001 (eval of decoded data)
string(7) "decoded"
