<?php
// Twig (Debian's php-twig) renders templates that extend, include, loop,
// escape and filter: once without a cache (Twig evaluates each compiled
// template) and twice with a filesystem cache (Twig writes compiled PHP
// through a temporary file and a rename, then includes it). Argument: the
// scratch folder.
require '/usr/share/php/Twig/autoload.php';

$scratch = $argv[1];
mkdir("$scratch/templates");
file_put_contents("$scratch/templates/base.html.twig", <<<'TWIG'
<!doctype html><title>{% block title %}Shop{% endblock %}</title>
<body>{% block body %}{% endblock %}{% include 'footer.html.twig' %}</body>
TWIG);
file_put_contents("$scratch/templates/footer.html.twig", '<footer>{{ "now"|date("Y") }} {{ site|upper }}</footer>');
file_put_contents("$scratch/templates/page.html.twig", <<<'TWIG'
{% extends 'base.html.twig' %}
{% import _self as m %}
{% macro price(p) %}{{ p|number_format(2, '.', ',') }} EUR{% endmacro %}
{% block title %}{{ title|title }}{% endblock %}
{% block body %}
<h1>{{ title }}</h1>
<p>Search the system (OS) manual: exec(), system() and eval() are documented.</p>
<ul>{% for item in items %}<li class="{{ cycle(['odd', 'even'], loop.index0) }}">{{ item.name|e }}: {{ m.price(item.price) }}</li>{% endfor %}</ul>
{{ comment|striptags|slice(0, 40) }}
{{ data|json_encode|raw }}
{% endblock %}
TWIG);
$context = [
    'title' => 'spring sale',
    'site' => 'example shop',
    'items' => [['name' => '<Tea>', 'price' => 3.5], ['name' => 'Coffee & cake', 'price' => 1234.5]],
    'comment' => '<script>alert(1)</script>Nice shop, $_POST and base64_decode( in text',
    'data' => ['a' => 1, 'b' => [true, null]],
];
$loader = new \Twig\Loader\FilesystemLoader("$scratch/templates");
$outputs = [];
foreach ([false, "$scratch/twig-cache", "$scratch/twig-cache"] as $cache) {
    $twig = new \Twig\Environment($loader, ['cache' => $cache, 'autoescape' => 'html', 'strict_variables' => true]);
    $outputs[] = $twig->render('page.html.twig', $context);
}
$inline = new \Twig\Environment(new \Twig\Loader\ArrayLoader(['hi' => 'Hello {{ name }}!']));
if (count(array_unique($outputs)) !== 1 || $inline->render('hi', ['name' => 'you']) !== 'Hello you!') {
    exit(1);
}
echo "rendered\n";
