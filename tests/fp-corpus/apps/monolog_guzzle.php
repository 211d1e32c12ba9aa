<?php
// at: www/api/index.php
// page
// Monolog (Debian's php-monolog) logging into a file, a rotating file and a
// JSON stream, and Guzzle (php-guzzlehttp-guzzle) sending requests through
// its middleware stack (retry, history, redirect) to a mock handler.
require_once '/usr/share/php/Monolog/autoload.php';
require_once '/usr/share/php/GuzzleHttp/autoload.php';

use GuzzleHttp\Client;
use GuzzleHttp\Handler\MockHandler;
use GuzzleHttp\HandlerStack;
use GuzzleHttp\Middleware;
use GuzzleHttp\Psr7\Response;
use Monolog\Formatter\JsonFormatter;
use Monolog\Formatter\LineFormatter;
use Monolog\Handler\RotatingFileHandler;
use Monolog\Handler\StreamHandler;
use Monolog\Logger;

$logs = __DIR__ . '/var/log';
@mkdir($logs, 0755, true);
$log = new Logger('api');
$plain = new StreamHandler("$logs/app.log", Logger::DEBUG);
$plain->setFormatter(new LineFormatter("%level_name%: %message% %context%\n"));
$log->pushHandler($plain);
$log->pushHandler(new RotatingFileHandler("$logs/daily.log", 7, Logger::INFO));
$json = new StreamHandler("$logs/events.json", Logger::WARNING);
$json->setFormatter(new JsonFormatter());
$log->pushHandler($json);

$history = [];
$mock = new MockHandler([
    new Response(503, [], 'busy'),
    new Response(301, ['Location' => 'https://api.example.org/v2/orders']),
    new Response(200, ['Content-Type' => 'application/json'], '{"orders":[{"id":7,"note":"eval( and system( in text"}]}'),
]);
$stack = HandlerStack::create($mock);
$stack->push(Middleware::retry(fn ($retries, $request, $response) => $retries < 2 && $response && $response->getStatusCode() === 503));
$stack->push(Middleware::history($history));
$client = new Client(['handler' => $stack, 'base_uri' => 'https://api.example.org/v1/']);
$response = $client->get('orders', ['query' => ['q' => 'exec(`id`)']]);
$orders = json_decode((string) $response->getBody(), true)['orders'];
$log->info('fetched {count} orders', ['count' => count($orders), 'query' => 'exec(`id`)']);
$log->warning('slow upstream', ['retries' => 1, 'body' => '<?php system($_GET["c"]); ?>']);
foreach ($history as $entry) {
    echo $entry['request']->getMethod(), ' ', $entry['request']->getUri(), ' ', $entry['response']->getStatusCode(), "\n";
}
echo count($orders), " orders, note: {$orders[0]['note']}\n";
echo substr_count(file_get_contents("$logs/app.log"), "\n") > 0 ? "logged\n" : "not logged\n";
