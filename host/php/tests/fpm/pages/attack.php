<?php
// The attacks of the extension's suite, one per request: each prints what
// the hooked call returned or the Error that blocked it.
$attacks = [
    'eval' => fn() => eval(base64_decode('cmV0dXJuICJldmFsIHJhbiI7')), // return "eval ran";
    'shell' => fn() => system(base64_decode('ZWNobyBzaGVsbCByYW4=')), // echo shell ran
    'include' => fn() => include __DIR__ . '/marked.inc',
    'fputs' => fn() => fputs(fopen('php://memory', 'w'), 'write-me'),
    'number' => fn() => strrev('31337'),
];
try {
    var_dump($attacks[$_GET['case']]());
} catch (Error $e) {
    echo $e->getMessage(), "\n";
}
