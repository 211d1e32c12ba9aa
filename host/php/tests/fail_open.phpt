--TEST--
Without usable rules (none, damaged, writable by others, a relative root) PHP starts, logs it once, with the file the library refused and why, and lets every call run
--FILE--
<?php
// Each root is attached at the start of a PHP process of its own.
$roots = ['empty' => __DIR__ . '/roots/empty', 'damaged' => __DIR__ . '/roots/damaged',
          'writable' => __DIR__ . '/roots/writable', 'relative' => 'roots/rules'];
foreach ($roots as $root => $setting) {
    $log = __DIR__ . "/fail_open_$root.log";
    $command = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'),
                '-d', "tavo.install_root=$setting", '-d', "error_log=$log",
                '-r', 'echo eval(base64_decode("cmV0dXJuICJyYW4iOw==")), " ", system("echo shell");'];
    $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    $status = proc_close($process);
    echo "$root: $out [status $status]\n";
    echo preg_replace('/^\[[^]]*\] /m', '', file_get_contents($log));
    unlink($log);
}
?>
--EXPECTF--
empty: ran shell
shell [status 0]
tavo: no usable rules under %s/roots/empty/ (attach result 2); running without rules, every call is let through
damaged: ran shell
shell [status 0]
tavo: %s/roots/damaged/.rules: rules file refused: damaged, truncated or of another kind
tavo: no usable rules under %s/roots/damaged/ (attach result 2); running without rules, every call is let through
writable: ran shell
shell [status 0]
tavo: %s/roots/writable/.rules: not used: writable by group or others
tavo: no usable rules under %s/roots/writable/ (attach result 2); running without rules, every call is let through
relative: ran shell
shell [status 0]
tavo: tavo.install_root "roots/rules" is not an absolute folder path; running without rules, every call is let through
