--TEST--
The folder of written-code marks: made by a root process at start and used (marks with their writer); a folder of another mode is refused, said once at the first write that needed a mark; an empty setting switches marks off without a word
--SKIPIF--
<?php
if (fileowner('/proc/self') !== 0) die('skip needs root: the folder is made by a root process');
?>
--FILE--
<?php
$dir = sys_get_temp_dir() . '/tavo-marks-' . getmypid();
@mkdir($dir, 0755);
chmod($dir, 0755);
// A script that writes two PHP files (fopen is hooked by the suite's rules), then reports.
file_put_contents("$dir/writer.php", '<?php fclose(fopen(__DIR__ . "/a.php", "w")); fclose(fopen(__DIR__ . "/b.php", "w")); echo "wrote\n";');
function run_with(string $dir, string $marks): string {
    $command = [PHP_BINARY, '-n', '-d', 'extension=' . getenv('TAVO_TEST_EXTENSION'),
                '-d', 'tavo.install_root=' . __DIR__ . '/roots/rules', '-d', 'error_log=', '-d', 'display_errors=0',
                '-d', 'log_errors=1', '-d', "tavo.written_code_dir=$marks", "$dir/writer.php"];
    $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    $out = trim(stream_get_contents($pipes[1]));
    $log = trim(preg_replace('~ in Unknown on line 0~', '', stream_get_contents($pipes[2])));
    proc_close($process);
    return str_replace($dir, 'DIR', $out . ($log !== '' ? "\n$log" : ''));
}
function mark_of(string $marks, string $file): string {
    $mark = "$marks/" . hash('sha256', 'written-code:' . realpath($file));
    return is_file($mark) ? 'marked by ' . basename(trim(file_get_contents($mark))) : 'not marked';
}
echo "missing, made:\n", run_with($dir, "$dir/marks"), "\n";
printf("folder mode %o, owner %d\n", fileperms("$dir/marks") & 07777, fileowner("$dir/marks"));
echo 'a.php ', mark_of("$dir/marks", "$dir/a.php"), "\n";
mkdir("$dir/listable");
chmod("$dir/listable", 01777);
echo "listable:\n", run_with($dir, "$dir/listable"), "\n";
echo "switched off:\n", run_with($dir, ''), "\n";
foreach (array_merge(glob("$dir/marks/*"), glob("$dir/*.php")) as $f) { unlink($f); }
rmdir("$dir/marks");
rmdir("$dir/listable");
rmdir($dir);
?>
--EXPECTF--
missing, made:
wrote
folder mode 1733, owner 0
a.php marked by writer.php
listable:
wrote
tavo: code written by PHP is not marked: the folder of written-code marks DIR/listable: not used: mode 1777, not 1733 (sticky, every user may add, none may list): its includes are not told from the site's own
switched off:
wrote
