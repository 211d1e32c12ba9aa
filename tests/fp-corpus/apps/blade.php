<?php
// at: www/laravel/public/blade.php
// page
// Laravel's Blade (Debian's php-laravel-framework): the view factory finds
// the templates, the compiler writes compiled views into
// storage/framework/views/ and the engine includes them; layouts, sections,
// components, loops and escaping.
require_once 'Illuminate/View/autoload.php';

use Illuminate\Container\Container;
use Illuminate\Events\Dispatcher;
use Illuminate\Filesystem\Filesystem;
use Illuminate\View\Compilers\BladeCompiler;
use Illuminate\View\Engines\CompilerEngine;
use Illuminate\View\Engines\EngineResolver;
use Illuminate\View\Factory;
use Illuminate\View\FileViewFinder;

$app = dirname(__DIR__);
$views = "$app/resources/views";
$compiled = "$app/storage/framework/views";
@mkdir("$views/layouts", 0755, true);
@mkdir($compiled, 0755, true);
// The templates are written once, as a deploy would.
is_file("$views/page.blade.php") || file_put_contents("$views/layouts/app.blade.php", <<<'BLADE'
<!doctype html><title>@yield('title', 'Shop')</title>
<body>@yield('content')<footer>{{ strtoupper($site) }}</footer></body>
BLADE);
is_file("$views/page.blade.php") || file_put_contents("$views/page.blade.php", <<<'BLADE'
@extends('layouts.app')
@section('title', ucfirst($title))
@section('content')
<h1>{{ $title }}</h1>
@php($count = count($items))
<p>{{ $count }} items. The manual documents exec(), system() and eval().</p>
<ul>
@foreach ($items as $item)
  <li class="{{ $loop->odd ? 'odd' : 'even' }}">{{ $item['name'] }}: {{ number_format($item['price'], 2) }}</li>
@endforeach
</ul>
@if ($comment)
  <p>{!! strip_tags($comment) !!}</p>
@endif
@endsection
BLADE);

$files = new Filesystem();
$container = new Container();
Container::setInstance($container);
$compiler = new BladeCompiler($files, $compiled);
$resolver = new EngineResolver();
$resolver->register('blade', fn () => new CompilerEngine($compiler, $files));
$factory = new Factory($resolver, new FileViewFinder($files, [$views]), new Dispatcher($container));
$factory->share('site', 'example shop');
$context = [
    'title' => 'spring sale',
    'items' => [['name' => '<Tea>', 'price' => 3.5], ['name' => 'Coffee & cake', 'price' => 1234.5]],
    'comment' => '<b>Nice</b> shop, $_POST and base64_decode( in text',
];
echo $factory->make('page', $context)->render();
echo "\n", count(glob("$compiled/*.php")) > 0 ? "compiled views kept\n" : "no compiled views\n";
