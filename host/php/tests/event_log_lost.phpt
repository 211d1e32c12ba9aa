--TEST--
tavo.event_log that cannot be written: reported once per process in the error log, with the reason; the events go to syslog meanwhile
--FILE--
<?php
$fifo = __DIR__ . '/event_log_lost.fifo';
@unlink($fifo);
exec('mkfifo ' . escapeshellarg($fifo), $ignored, $status) === false || $status !== 0 and print("no FIFO\n");
@mkdir(__DIR__ . '/event_log_lost.dir');
$cases = [
    'a directory' => __DIR__ . '/event_log_lost.dir',
    'a full disk' => '/dev/full',
    'a FIFO nobody reads' => $fifo,
    'a missing folder' => __DIR__ . '/event_log_lost.none/events.jsonl',
];
// Three detections in one process (logged, so that the code goes on).
$code = 'function f() { eval(base64_decode("ZWNobyAicmFuIjs=")); } f(); f(); f(); echo "\n";';
foreach ($cases as $name => $target) {
    $log = __DIR__ . '/event_log_lost.log';
    @unlink($log);
    $command = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'),
                '-d', 'tavo.install_root=' . __DIR__ . '/roots/rules', '-d', "error_log=$log",
                '-d', 'tavo.action=log', '-d', "tavo.event_log=$target", '-r', $code];
    $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    stream_get_contents($pipes[2]);
    proc_close($process);
    $lost = array_values(preg_grep('/event log/', file($log)));
    $line = count($lost) === 1 ? str_replace($target, 'TARGET', preg_replace('/^\[[^]]*\] /', '', rtrim($lost[0]))) : $lost;
    echo "$name: ", trim($out), "\n";
    echo is_string($line) ? $line : var_export($line, true), "\n";
}
unlink($log);
unlink($fifo);
rmdir(__DIR__ . '/event_log_lost.dir');
?>
--EXPECT--
a directory: ranranran
tavo: event log TARGET cannot be written (Is a directory): events go to syslog until it can
a full disk: ranranran
tavo: event log TARGET cannot be written (No space left on device): events go to syslog until it can
a FIFO nobody reads: ranranran
tavo: event log TARGET cannot be written (No such device or address): events go to syslog until it can
a missing folder: ranranran
tavo: event log TARGET cannot be written (No such file or directory): events go to syslog until it can
