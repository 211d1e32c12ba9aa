--TEST--
Hooked functions and constructs keep their results, by-reference arguments and names
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
// exec fills its by-reference arguments through the wrapper.
$last = exec('printf "one\ntwo\n"', $lines, $status);
var_dump($last, $lines, $status);
var_dump(base64_decode('aGVsbG8='), str_rot13('uryyb'), strrev('abc'));
var_dump(strrev(12.5), strrev(true), strrev(null));
var_dump(eval('return 6 * 7;'));
var_dump(include __DIR__ . '/plain.inc');
var_dump((new ReflectionFunction('exec'))->getName(), (new ReflectionFunction('exec'))->isInternal());
try {
    strrev();
} catch (ArgumentCountError $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
echo "end\n";
?>
--EXPECTF--
string(3) "two"
array(2) {
  [0]=>
  string(3) "one"
  [1]=>
  string(3) "two"
}
int(0)
string(5) "hello"
string(5) "hello"
string(3) "cba"

Deprecated: strrev(): Passing null to parameter #1 ($string) of type string is deprecated in %s on line %d
string(4) "5.21"
string(1) "1"
string(0) ""
int(42)
string(9) "plain ran"
string(4) "exec"
bool(true)
ArgumentCountError: strrev() expects exactly 1 argument, 0 given
end
