<?php
// at: www/drupal/index.php
// page
// Twig (Debian's php-twig) with its cache where Drupal keeps compiled
// templates: the PHP storage below the public files folder,
// sites/default/files/php/twig/, protected by the .htaccess Drupal writes
// there. Twig writes each compiled template through a temporary file and a
// rename, then includes it.
require_once '/usr/share/php/Twig/autoload.php';

$site = __DIR__;
$storage = "$site/sites/default/files/php";
if (!is_dir("$storage/twig")) {
    mkdir("$storage/twig", 0775, true);
    file_put_contents("$storage/.htaccess", <<<'HTACCESS'
# Deny all requests from Apache 2.4+.
<IfModule mod_authz_core.c>
  Require all denied
</IfModule>

# Deny all requests from Apache 2.0-2.2.
<IfModule !mod_authz_core.c>
  Deny from all
</IfModule>

# Turn off all options we don't need.
Options -Indexes -ExecCGI -Includes -MultiViews

# Set the catch-all handler to prevent scripts from being executed.
SetHandler Drupal_Security_Do_Not_Remove_See_SA_2006_006
<Files *>
  # Override the handler again if we're run later in the evaluation list.
  SetHandler Drupal_Security_Do_Not_Remove_See_SA_2013_003
</Files>

# If we know how to do it safely, disable the PHP engine entirely.
<IfModule mod_php7.c>
  php_flag engine off
</IfModule>
HTACCESS);
}
$loader = new \Twig\Loader\ArrayLoader([
    'node.html.twig' => <<<'TWIG'
<article class="node node--{{ node.type|clean_class }}">
  <h2>{{ label }}</h2>
  {% for tag in tags %}<span>{{ tag|lower }}</span>{% endfor %}
  <div>{{ body|striptags }}</div>
</article>
TWIG,
]);
$twig = new \Twig\Environment($loader, ['cache' => "$storage/twig", 'autoescape' => 'html']);
$twig->addFilter(new \Twig\TwigFilter('clean_class', fn ($s) => strtolower(preg_replace('/[^a-z0-9]+/i', '-', $s))));
// A template from a string, as Drupal's inline templates are made.
echo $twig->createTemplate('<p>{{ who }}: system("id") and $_GET are only words</p>')->render(['who' => 'Ada']), "\n";
echo $twig->render('node.html.twig', [
    'node' => ['type' => 'Basic Page'],
    'label' => 'About <us>',
    'tags' => ['News', 'Shop'],
    'body' => '<p>We document exec(), system() and eval().</p>',
]);
