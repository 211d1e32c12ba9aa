--TEST--
Rules that hook every internal function that takes an argument (several hundred) hook them all, and each call is judged and runs
--FILE--
<?php
require __DIR__ . '/many_hooks.inc';
$root = __DIR__ . '/many_hooks';
// In the form the suite runs against: a rules file, or a pattern database.
$build = getenv('TAVO_TEST_MODE') === 'pattern-database' ? 'mkpd' : 'mkbin';
echo 'build: ', many_hooks_build($root, getenv('TAVO_TEST_MAKE_STORAGE'), $build), "\n";

$command = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'), '-d', "tavo.install_root=$root",
            '-d', 'error_log=/dev/null', '-r', 'require $argv[1]; echo many_hooks_calls($argv[2]);',
            '--', __DIR__ . '/many_hooks.inc', $root];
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
build: 0
every call refused by its function
tavo: strrev() blocked by rule 1 (reversed marker)
every function hooked
status 0
