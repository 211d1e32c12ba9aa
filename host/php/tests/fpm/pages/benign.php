<?php
// Hooked functions and constructs put to ordinary use: the page must be the
// same with the extension as without it.
$file = fopen('php://memory', 'w+');
fwrite($file, base64_decode('aGVsbG8='));
fputs($file, ' ' . str_rot13('jbeyq'));
rewind($file);
echo stream_get_contents($file), "\n";
echo strrev('olleh'), ' ', eval('return 6 * 7;'), "\n";
echo include __DIR__ . '/plain.inc', "\n";
exec('printf "one\ntwo\n"', $lines, $status);
echo implode(',', $lines), " $status\n";
system('echo shell');
echo $_GET['name'] ?? 'nobody', "\n";
