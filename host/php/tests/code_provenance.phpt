--TEST--
A file PHP writes and could run (a PHP name, or a PHP open tag at its start) is marked with the script that wrote it (in tavo.malware_dir, as older set-ups keep them); other writes are not; tavo.strict_code refuses the includes and the request of a PHP file the worker can write, and its report form says whether the worker can write its script
--INI--
tavo.install_root={PWD}/roots/rules
tavo.malware_dir={PWD}/malware
tavo.written_code_dir=
--FILE--
<?php
function mark_of(string $path): string {
    $mark = __DIR__ . '/malware/' . hash('sha256', 'written-code:' . realpath($path));
    return is_file($mark) ? 'marked by ' . basename(trim(file_get_contents($mark))) : 'not marked';
}
$dir = __DIR__ . '/provenance';
@mkdir($dir);
$f = fopen("$dir/shell.php", 'w');               // a PHP name: marked when opened for writing
fclose($f);
fclose(fopen("$dir/read.php", 'c'));              // 'c' writes too
touch("$dir/plain.php");
fclose(fopen("$dir/plain.php", 'r'));             // read only: not marked
$f = fopen("$dir/payload.txt", 'w');              // the open tag is what the first write puts there
fwrite($f, "GIF89a\0\0<?php system(\$_GET['c']);");
fclose($f);
$f = fopen("$dir/notes.txt", 'w');
fwrite($f, "a note\n");
fputs($f, "<?php written later, not at the start");
fclose($f);
$f = fopen("$dir/short.txt", 'w');
fwrite($f, "<? echo 1;");                         // short tags are off
fclose($f);
foreach (['shell.php', 'read.php', 'plain.php', 'payload.txt', 'notes.txt', 'short.txt'] as $name) {
    echo "$name: ", mark_of("$dir/$name"), "\n";
}

// tavo.strict_code, in PHP processes of their own.
function run_case(string $mode, string ...$script): string {
    $command = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'),
                '-d', 'tavo.install_root=' . __DIR__ . '/roots/rules', '-d', 'error_log=',
                '-d', 'display_errors=0', '-d', 'log_errors=1', '-d', "tavo.strict_code=$mode", ...$script];
    $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = preg_replace('~/\S*/provenance/~', '', stream_get_contents($pipes[1]));
    $log = stream_get_contents($pipes[2]);
    $status = proc_close($process);
    $log = preg_replace(['~/\S*/provenance/~', '~uid \d+~', '~ in Unknown on line 0~'], ['', 'uid N', ''], $log);
    return ltrim(trim($out) . " [status $status]") . "\n" . trim($log);
}
file_put_contents("$dir/lib.inc", '<?php echo "lib ran\n";');
file_put_contents("$dir/main.php", '<?php echo "main ran\n"; try { include __DIR__ . "/lib.inc"; } catch (Error $e) { echo $e->getMessage(), "\n"; }');
foreach (['off', 'report', 'on'] as $mode) {
    echo "strict $mode:\n", run_case($mode, "$dir/main.php"), "\n";
}
// A file PHP prepends to every script (auto_prepend_file, as a .user.ini a
// shell wrote would ask) is refused before the script.
echo "strict on, a prepended file:\n", run_case('on', '-d', "auto_prepend_file=$dir/lib.inc", "$dir/main.php"), "\n";
// Code without a script file (php -r): the include alone is refused.
echo "strict on, an include:\n", run_case('on', '-r', "try { include '$dir/lib.inc'; } catch (Error \$e) { echo \$e->getMessage(); }"), "\n";
?>
--CLEAN--
<?php
foreach (glob(__DIR__ . '/provenance/*') as $f) { unlink($f); }
@rmdir(__DIR__ . '/provenance');
?>
--EXPECT--
shell.php: marked by code_provenance.php
read.php: marked by code_provenance.php
plain.php: not marked
payload.txt: marked by code_provenance.php
notes.txt: not marked
short.txt: not marked
strict off:
main ran
lib ran [status 0]

strict report:
main ran
lib ran [status 0]
tavo: this worker (uid N) can write the script it runs, main.php: tavo.strict_code would refuse such scripts
strict on:
[status 255]
tavo: this worker (uid N) can write the script it runs, main.php: tavo.strict_code refuses such scripts
tavo: main.php refused: this worker's user can write it (tavo.strict_code)
PHP Fatal error:  tavo: main.php is writable by the worker and tavo.strict_code is on: it is not run
strict on, a prepended file:
[status 255]
tavo: lib.inc refused: this worker's user can write it (tavo.strict_code)
PHP Fatal error:  tavo: lib.inc is writable by the worker and tavo.strict_code is on: it is not run
strict on, an include:
tavo: lib.inc is writable by the worker and tavo.strict_code is on: it is not run [status 0]
tavo: lib.inc refused: this worker's user can write it (tavo.strict_code)
