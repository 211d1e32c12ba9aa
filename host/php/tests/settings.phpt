--TEST--
tavo.action decides what a blocking hit does, in a call and at request start; tavo.level skips the rules below it
--FILE--
<?php
// Each case runs in a PHP process of its own: both settings are fixed at start.
// The case runs code given as -r, or a script file.
function run_case(array $settings, string $code, bool $file = false): string {
    $command = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'),
                '-d', 'tavo.install_root=' . __DIR__ . '/roots/rules', '-d', 'error_log=/dev/null',
                '-d', 'display_errors=1'];
    foreach ($settings as $name => $value) {
        array_push($command, '-d', "$name=$value");
    }
    if ($file) {
        $command[] = $code;
    } else {
        array_push($command, '-r', $code);
    }
    $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    $status = proc_close($process);
    return ltrim(trim($out) . " [status $status]");
}

$decoded_eval = 'register_shutdown_function(function () { echo " shutdown"; });
    try { eval(base64_decode("ZWNobyAicmFuIjs=")); } catch (Throwable $e) { echo $e->getMessage(); }
    echo " after";';
foreach (['log', 'block', 'kill'] as $action) {
    echo "action $action: ", run_case(['tavo.action' => $action], $decoded_eval), "\n";
}

// A script that a request-start rule names (its path ends with /start_blocked.php).
// The pattern database that mkpd writes has no request-start rule (it leaves
// out rule 1007, a "target" rule): there the script runs whatever the action.
@mkdir(__DIR__ . '/settings');
$script = __DIR__ . '/settings/start_blocked.php';
file_put_contents($script, '<?php register_shutdown_function(function () { echo "shutdown"; }); echo "ran";');
$ran = 'ranshutdown [status 0]';
$start = getenv('TAVO_TEST_MODE') === 'pattern-database'
    ? ['log' => $ran, 'block' => $ran, 'kill' => $ran]
    : ['log' => $ran,
       'block' => 'Fatal error: tavo: request start blocked by rule 1007 (start of a script known as bad) in Unknown on line 0 [status 255]',
       'kill' => '[status 255]'];
foreach (['log', 'block', 'kill'] as $action) {
    $out = run_case(['tavo.action' => $action], $script, true);
    echo "start $action: ", $out === $start[$action] ? 'as the form has it' : $out, "\n";
}
unlink($script);
rmdir(__DIR__ . '/settings');

$level_three = 'try { echo strrev("level-three"); } catch (Error $e) { echo $e->getMessage(); }';
foreach ([0, 3, 4] as $level) {
    echo "level $level: ", run_case(['tavo.level' => $level], $level_three), "\n";
}
?>
--EXPECT--
action log: ran after shutdown [status 0]
action block: tavo: eval() blocked by rule 1001 (eval of decoded data) after shutdown [status 0]
action kill: shutdown [status 255]
start log: as the form has it
start block: as the form has it
start kill: as the form has it
level 0: tavo: strrev() blocked by rule 1005 (level three marker) [status 0]
level 3: tavo: strrev() blocked by rule 1005 (level three marker) [status 0]
level 4: eerht-level [status 0]
