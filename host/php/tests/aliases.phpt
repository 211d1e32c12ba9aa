--TEST--
An alias of a hooked function (fputs of fwrite) is judged as the function it names
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
$file = fopen('php://memory', 'w+');
foreach (['fwrite', 'fputs'] as $function) {
    try {
        var_dump($function($file, 'write-me now'));
    } catch (Error $e) {
        echo $e->getMessage(), "\n";
    }
    var_dump($function($file, 'plain'));
}
rewind($file);
var_dump(stream_get_contents($file));
?>
--EXPECT--
tavo: fwrite() blocked by rule 1008 (marker written to a file)
int(5)
tavo: fputs() blocked by rule 1008 (marker written to a file)
int(5)
string(10) "plainplain"
