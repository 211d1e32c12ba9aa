--TEST--
A decoded payload reaching eval is blocked with an Error naming the rule, and the script goes on
--INI--
tavo.install_root={PWD}/roots/rules
error_log={PWD}/eval_decoded.log
--FILE--
<?php
$ran = false;
try {
    eval(base64_decode('JHJhbiA9IHRydWU7')); // $ran = true;
} catch (Error $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
var_dump($ran);
// Code that is not decoded first runs.
eval('$ran = true;');
var_dump($ran);
echo file_get_contents(__DIR__ . '/eval_decoded.log');
?>
--CLEAN--
<?php @unlink(__DIR__ . '/eval_decoded.log'); ?>
--EXPECTF--
Error: tavo: eval() blocked by rule 1001 (eval of decoded data)
bool(false)
bool(true)
[%s] tavo: rules attached: %s
[%s] tavo: Common recognizer: rule 1001 (eval of decoded data) fired on eval() in %s/eval_decoded.php: blocked
