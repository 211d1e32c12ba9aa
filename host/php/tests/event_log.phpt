--TEST--
tavo.event_log: one JSON line per detection, with the action taken and the setting or rule that decided it
--FILE--
<?php
// Each case runs in a PHP process of its own, with its own settings.
function run_case(array $settings, string $code, bool $file = false): void {
    $command = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'),
                '-d', 'tavo.install_root=' . __DIR__ . '/roots/rules', '-d', 'error_log=/dev/null',
                '-d', 'tavo.event_log=' . __DIR__ . '/event_log.jsonl'];
    foreach ($settings as $name => $value) {
        array_push($command, '-d', "$name=$value");
    }
    if ($file) {
        $command[] = $code;
    } else {
        array_push($command, '-r', $code);
    }
    $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    stream_get_contents($pipes[1]);
    stream_get_contents($pipes[2]);
    proc_close($process);
}

$decoded_eval = 'function f() { eval(base64_decode("ZWNobyAicmFuIjs=")); } try { f(); } catch (Error $e) {}';
foreach (['log', 'block', 'kill'] as $action) {
    run_case(['tavo.action' => $action], $decoded_eval);
}
@mkdir(__DIR__ . '/event_log');
$script = __DIR__ . '/event_log/start_blocked.php';
file_put_contents($script, '<?php echo "ran";');
run_case([], $script, true);
unlink($script);
rmdir(__DIR__ . '/event_log');

$starts = [];
foreach (file(__DIR__ . '/event_log.jsonl') as $line) {
    $e = json_decode($line, true, 8, JSON_THROW_ON_ERROR);
    $shown = sprintf("%s %s %d %s %s / %s %s %s [%s] pid %s time %s", $e['sapi'], $e['function'], $e['rule_id'],
           $e['kind'], $e['action'], $e['reason'], var_export($e['method'], true), basename($e['script']),
           implode(',', $e['arguments']), is_int($e['pid']) ? 'ok' : 'bad',
           preg_match('/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$/', $e['time']) ? 'ok' : 'bad');
    if ($e['function'] === 'request start') $starts[] = $shown;
    else echo $shown, "\n";
}
// The pattern database that mkpd writes has no request-start rule (it leaves
// out rule 1007, a "target" rule).
$expected = getenv('TAVO_TEST_MODE') === 'pattern-database'
    ? [] : ['cli request start 1007 common blocked / rule action NULL start_blocked.php [] pid ok time ok'];
echo 'request start: ', $starts === $expected ? 'as the form has it' : implode("\n", $starts), "\n";
?>
--CLEAN--
<?php @unlink(__DIR__ . '/event_log.jsonl'); ?>
--EXPECT--
cli eval 1001 common logged / tavo.action=log NULL Command line code [echo "ran";] pid ok time ok
cli eval 1001 common blocked / rule action NULL Command line code [echo "ran";] pid ok time ok
cli eval 1001 common killed / tavo.action=kill NULL Command line code [echo "ran";] pid ok time ok
request start: as the form has it
