--TEST--
An rce pattern that only logs makes that call's verdict internal, not the verdicts of the calls after it
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
// "id" matches the rce pattern that only logs; no rule fires on the call.
system('id >/dev/null');
$ran = false;
try {
    eval(base64_decode('JHJhbiA9IHRydWU7')); // $ran = true;
} catch (Error $e) {
    echo $e->getMessage(), "\n";
}
var_dump($ran);
?>
--EXPECT--
tavo: eval() blocked by rule 1001 (eval of decoded data)
bool(false)
