--TEST--
tavo.strict_code=on on a site deployed read-only to its worker (root's files, the worker another user): the site's scripts run and include each other, a shell the worker writes runs nothing, whether included or requested
--SKIPIF--
<?php
if (fileowner('/proc/self') !== 0 || !is_executable('/usr/bin/setpriv')) die('skip needs root and setpriv to run PHP as another user');
?>
--FILE--
<?php
// The worker reads the rules of the suite's folder; the site: root's files,
// readable by all, and an upload folder the worker owns.
chmod(__DIR__, 0755);
$site = sys_get_temp_dir() . '/tavo-strict-' . getmypid();
@mkdir("$site/uploads", 0755, true);
chmod($site, 0755);
chown("$site/uploads", 'nobody');
file_put_contents("$site/lib.php", '<?php function greet() { return "hello"; }');
file_put_contents("$site/index.php", <<<'PHP'
<?php
require __DIR__ . '/lib.php';
echo greet(), "\n";
// A vulnerable upload handler writes what it is sent, then includes it.
file_put_contents(__DIR__ . '/uploads/shell.php', '<?php echo "shell ran\n";');
try { include __DIR__ . '/uploads/shell.php'; } catch (Error $e) { echo $e->getMessage(), "\n"; }
PHP);
function run_as_worker(string $site, string $script): string {
    $command = ['/usr/bin/setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups', PHP_BINARY, '-n',
                '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'), '-d', 'tavo.install_root=' . __DIR__ . '/roots/rules',
                '-d', 'error_log=', '-d', 'display_errors=0', '-d', 'log_errors=1', '-d', 'tavo.strict_code=on', $script];
    $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    $log = stream_get_contents($pipes[2]);
    $status = proc_close($process);
    $log = preg_replace(['~uid \d+~', '~ in Unknown on line 0~'], ['uid N', ''], $log);
    return str_replace($site, 'SITE', ltrim(trim($out) . " [status $status]") . "\n" . trim($log));
}
echo run_as_worker($site, "$site/index.php"), "\n";
echo run_as_worker($site, "$site/uploads/shell.php"), "\n";
foreach (["uploads/shell.php", "uploads", "index.php", "lib.php"] as $f) {
    is_dir("$site/$f") ? rmdir("$site/$f") : unlink("$site/$f");
}
rmdir($site);
?>
--EXPECT--
hello
tavo: SITE/uploads/shell.php is writable by the worker and tavo.strict_code is on: it is not run [status 0]
tavo: this worker (uid N) cannot write the script it runs, SITE/index.php: tavo.strict_code fits such a site
tavo: SITE/uploads/shell.php refused: this worker's user can write it (tavo.strict_code)
[status 255]
tavo: this worker (uid N) can write the script it runs, SITE/uploads/shell.php: tavo.strict_code refuses such scripts
tavo: SITE/uploads/shell.php refused: this worker's user can write it (tavo.strict_code)
PHP Fatal error:  tavo: SITE/uploads/shell.php is writable by the worker and tavo.strict_code is on: it is not run
