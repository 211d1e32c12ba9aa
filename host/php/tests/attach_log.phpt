--TEST--
The attach writes one log line: the form, the file mapped or read, its signature, the number of rules and what is hooked; the command line without error_log tells nothing
--FILE--
<?php
// Without error_log the command line would print it on standard error.
$process = proc_open([PHP_BINARY, '-n', '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'),
                      '-d', 'tavo.install_root=' . __DIR__ . '/roots/rules', '-r', 'echo "quiet\n";'],
                     [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
var_dump(stream_get_contents($pipes[1]), stream_get_contents($pipes[2]));
proc_close($process);

$log = __DIR__ . '/attach_log.log';
$command = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'),
            '-d', 'tavo.install_root=' . __DIR__ . '/roots/rules', '-d', "error_log=$log", '-r', 'echo "ran\n";'];
$process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
echo stream_get_contents($pipes[1]), stream_get_contents($pipes[2]);
proc_close($process);
$lines = file($log);
unlink($log);
echo count($lines), " line\n";
$line = preg_replace('/^\[[^]]*\] /', '', rtrim($lines[0]));
$line = str_replace(__DIR__, 'DIR', $line);
// The suite runs against a rules storage and against the pattern database
// mkpd writes from the same sources, which leaves out rule 1007 (a "target"
// rule).
$expected = getenv('TAVO_TEST_MODE') === 'pattern-database'
    ? 'tavo: rules attached: pattern database DIR/roots/rules/.rules.v2, signature 0, 8 rules, 8 functions hooked (and 3 aliases of them), constructs hooked: eval include include_once require require_once'
    : 'tavo: rules attached: mapped dump DIR/roots/rules/.rulesdump, signature 0, 9 rules, 8 functions hooked (and 3 aliases of them), constructs hooked: eval include include_once require require_once';
var_dump($line === $expected ? true : $line);
?>
--EXPECT--
string(6) "quiet
"
string(0) ""
ran
1 line
bool(true)
