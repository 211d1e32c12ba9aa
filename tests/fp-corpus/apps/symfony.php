<?php
// at: www/symfony/public/index.php
// page
// Symfony's PHP-file caches (Debian's php-symfony-cache,
// -dependency-injection, -config, -var-exporter): a container built and
// dumped by the PHP dumper into var/cache/prod/ through ConfigCache, then
// included; a PhpFilesAdapter pool and a PhpArrayAdapter that write PHP
// files into var/cache/prod/pools/ and include them back.
require_once 'Symfony/Component/DependencyInjection/autoload.php';
require_once 'Symfony/Component/Config/autoload.php';
require_once 'Symfony/Component/Cache/autoload.php';
require_once 'Symfony/Component/VarExporter/autoload.php';

use Symfony\Component\Cache\Adapter\PhpArrayAdapter;
use Symfony\Component\Cache\Adapter\PhpFilesAdapter;
use Symfony\Component\Config\ConfigCache;
use Symfony\Component\DependencyInjection\ContainerBuilder;
use Symfony\Component\DependencyInjection\Dumper\PhpDumper;
use Symfony\Component\DependencyInjection\Reference;

final class Mailer { public function __construct(public string $transport) {} }
final class Newsletter { public function __construct(public Mailer $mailer, public array $lists) {} }

$project = dirname(__DIR__);
$cacheDir = "$project/var/cache/prod";
$file = "$cacheDir/ProdContainer.php";
$cache = new ConfigCache($file, false);
if (!$cache->isFresh()) {
    $builder = new ContainerBuilder();
    $builder->setParameter('mailer.transport', 'smtp://localhost:25');
    $builder->register('mailer', Mailer::class)->addArgument('%mailer.transport%')->setPublic(true);
    $builder->register('newsletter', Newsletter::class)
        ->setArguments([new Reference('mailer'), ['news', 'offers']])->setPublic(true);
    $builder->compile();
    $cache->write((new PhpDumper($builder))->dump(['class' => 'ProdContainer']), $builder->getResources());
}
require_once $file;
$container = new ProdContainer();
$newsletter = $container->get('newsletter');
echo "newsletter via {$newsletter->mailer->transport} to ", implode(', ', $newsletter->lists), "\n";

$pool = new PhpFilesAdapter('app', 0, "$cacheDir/pools");
$item = $pool->getItem('page.home');
if (!$item->isHit()) {
    $item->set(['title' => 'Home', 'blocks' => ['hero', 'news'], 'code' => 'system("id") as text']);
    $pool->save($item);
}
echo json_encode($pool->getItem('page.home')->get()), "\n";

$array = new PhpArrayAdapter("$cacheDir/pools/annotations.php", $pool);
$array->warmUp(['routes' => ['/' => 'home', '/shop' => 'shop'], 'version' => 3]);
echo json_encode($array->getItem('routes')->get()), " v", $array->getItem('version')->get(), "\n";
