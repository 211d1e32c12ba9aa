<?php
// Guzzle's PSR-7 (Debian's php-guzzlehttp-psr7): requests, responses, URIs,
// streams over php://temp and files, multipart bodies, message parsing.
// Argument: the scratch folder.
require '/usr/share/php/GuzzleHttp/Psr7/autoload.php';

use GuzzleHttp\Psr7;

$scratch = $argv[1];
$uri = new Psr7\Uri('https://example.invalid:8443/shop/items?q=tea&page=2#top');
$uri = Psr7\Uri::withQueryValue($uri, 'sort', 'price');
$request = new Psr7\Request('POST', $uri, ['Content-Type' => 'application/json'], json_encode(['id' => 42]));
$raw = Psr7\Message::toString($request);
$parsed = Psr7\Message::parseRequest($raw);
file_put_contents("$scratch/upload.txt", str_repeat("line\n", 100));
$multipart = new Psr7\MultipartStream([
    ['name' => 'field', 'contents' => 'value'],
    ['name' => 'file', 'contents' => Psr7\Utils::tryFopen("$scratch/upload.txt", 'r'), 'filename' => 'upload.txt'],
]);
$response = new Psr7\Response(200, ['X-Id' => '1'], Psr7\Utils::streamFor('{"ok":true}'));
$out = Psr7\Utils::tryFopen("$scratch/body.bin", 'w');
Psr7\Utils::copyToStream($multipart, Psr7\Utils::streamFor($out));
$cached = new Psr7\CachingStream(Psr7\Utils::streamFor(fopen('php://temp', 'r+')));
$cached->write('cached');
if ($parsed->getUri()->getPath() !== $request->getUri()->getPath() || (string) $response->getBody() !== '{"ok":true}' ||
    filesize("$scratch/body.bin") < 500 || (string) $cached !== 'cached') {
    exit(1);
}
echo "messages\n";
