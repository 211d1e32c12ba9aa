--TEST--
A shell command right after a decoder is blocked and does not run; the same functions in another order run to the end
--INI--
tavo.install_root={PWD}/roots/rules
--FILE--
<?php
$command = base64_decode('ZWNobyBzdXNwaWNpb3Vz'); // echo suspicious
try {
    system($command);
} catch (Error $e) {
    echo $e->getMessage(), "\n";
}

// The benign order: eval, then system, then the decoder. No rule sees a
// decoder right before eval or the shell.
eval('$x = 1;');
system('echo benign');
var_dump(base64_decode('b2s='));
echo "end\n";
?>
--EXPECT--
tavo: system() blocked by rule 1002 (shell command right after a decoder)
benign
string(2) "ok"
end
