--TEST--
tavo.action decides what a blocking hit does; tavo.level skips the rules below it
--SKIPIF--
<?php include __DIR__ . '/skipif_no_checks.inc'; ?>
--FILE--
<?php
// Each case runs in a PHP process of its own: both settings are fixed at start.
function run_case(array $settings, string $code): string {
    $command = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'),
                '-d', 'tavo.install_root=' . __DIR__ . '/roots/rules', '-d', 'error_log=/dev/null',
                '-d', 'display_errors=1'];
    foreach ($settings as $name => $value) {
        array_push($command, '-d', "$name=$value");
    }
    array_push($command, '-r', $code);
    $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    $status = proc_close($process);
    return trim($out) . " [status $status]";
}

$decoded_eval = 'register_shutdown_function(function () { echo " shutdown"; });
    try { eval(base64_decode("ZWNobyAicmFuIjs=")); } catch (Throwable $e) { echo $e->getMessage(); }
    echo " after";';
foreach (['log', 'block', 'kill'] as $action) {
    echo "action $action: ", run_case(['tavo.action' => $action], $decoded_eval), "\n";
}

$level_three = 'try { echo strrev("level-three"); } catch (Error $e) { echo $e->getMessage(); }';
foreach ([0, 3, 4] as $level) {
    echo "level $level: ", run_case(['tavo.level' => $level], $level_three), "\n";
}
?>
--EXPECT--
action log: ran after shutdown [status 0]
action block: tavo: eval() blocked by rule 1001 (eval of decoded data) after shutdown [status 0]
action kill: shutdown [status 255]
level 0: tavo: strrev() blocked by rule 1005 (level three marker) [status 0]
level 3: tavo: strrev() blocked by rule 1005 (level three marker) [status 0]
level 4: eerht-level [status 0]
