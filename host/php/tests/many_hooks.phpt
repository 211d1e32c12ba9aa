--TEST--
Rules that hook every internal function that takes an argument (several hundred) hook them all, and each call is judged and runs
--SKIPIF--
<?php if (getenv('TAVO_TEST_MODE') !== 'storage') die('skip the rules are built by make-storage'); ?>
--FILE--
<?php
// The functions: every internal function of a PHP without extensions that
// requires an argument, so that a call without one is refused by the
// function itself (ArgumentCountError) once the hook let it through.
$functions = [];
foreach (get_defined_functions()['internal'] as $name) {
    $function = new ReflectionFunction($name);
    if ($function->getNumberOfRequiredParameters() > 0 && !$function->isDeprecated() && $name !== 'strrev') {
        $functions[] = $name;
    }
}
$root = __DIR__ . '/many_hooks';
@mkdir($root);
touch("$root/.tavo-lock");
// Fifty functions to a letter, as a real rule set groups them.
$letters = '';
foreach (array_chunk($functions, 50) as $i => $chunk) {
    $letters .= '  - ' . chr(ord('a') + $i) . ': [' . implode(', ', $chunk) . "]\n";
}
// The tool wants include among them (the constructs are not functions).
file_put_contents("$root/rules.yaml", "preffix:\n$letters  - R: [strrev]\n  - I: [include]\n" .
    "rules_group:\n  - group:\n      group_id: 1\n      group_name: many\n      app_name_id: 0\n      enabled: yes\n" .
    "rules:\n  - rule:\n      id: 1\n      description: reversed marker\n      detection: 'c:R'\n" .
    "      check_buf: 's:many-marker'\n      level: 1\n      group_id: 1\n      action: BLOCK\n");
exec('cd ' . escapeshellarg($root) . ' && ' . escapeshellarg(getenv('TAVO_TEST_MAKE_STORAGE')) . ' mkbin 2>&1', $out, $status);
echo "mkbin: $status\n";

$code = '$refused = 0;
    foreach (json_decode($argv[1]) as $f) {
        try { $f(); } catch (ArgumentCountError $e) { $refused++; }
    }
    echo ini_get("tavo.install_root") !== "" ? "" : "no root ", count(json_decode($argv[1])) === $refused ? "every call refused by its function\n" : "$refused refused\n";
    try { strrev("many-marker"); } catch (Error $e) { echo $e->getMessage(), "\n"; }
    ob_start(); phpinfo(INFO_MODULES); $info = ob_get_clean();
    preg_match("/^Hooked functions => (\\d+)$/m", $info, $hooked);
    preg_match("/^Hooked functions this PHP lacks => (\\d+)$/m", $info, $lacks);
    // The SAPI defines a few functions (dl, cli_set_process_title) after the
    // extensions start: PHP lacks them when the rules are attached.
    $named = count(json_decode($argv[1])) + 1;
    echo $hooked[1] + $lacks[1] === $named && $hooked[1] > 700 ? "every function hooked\n" : "$hooked[1] of $named hooked\n";';
$command = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'), '-d', "tavo.install_root=$root",
            '-d', 'error_log=/dev/null', '-r', $code, '--', json_encode($functions)];
// Under valgrind when the machine has it: a hook record read after it
// moved is an invalid read even when it does not crash.
$valgrind = trim((string)shell_exec('command -v valgrind'));
if ($valgrind !== '') {
    $command = array_merge([$valgrind, '-q', '--error-exitcode=99'], $command);
}
$process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, null, ['USE_ZEND_ALLOC' => '0']);
$stdout = stream_get_contents($pipes[1]);
$stderr = stream_get_contents($pipes[2]);
$status = proc_close($process);
echo $stdout, "status $status\n";
if ($status !== 0) {
    echo $stderr;
}
exec('rm -rf ' . escapeshellarg($root));
?>
--EXPECT--
mkbin: 0
every call refused by its function
tavo: strrev() blocked by rule 1 (reversed marker)
every function hooked
status 0
