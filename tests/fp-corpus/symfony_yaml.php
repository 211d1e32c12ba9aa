<?php
// Symfony YAML (Debian's php-symfony-yaml) parses and dumps documents with
// anchors, multi-line text, dates and binary data. Argument: the scratch
// folder.
require '/usr/share/php/Symfony/Component/Yaml/autoload.php';

use Symfony\Component\Yaml\Yaml;

$scratch = $argv[1];
$doc = <<<'YAML'
defaults: &defaults
  adapter: mysql
  host: localhost
production:
  <<: *defaults
  database: shop
  released: 2024-12-01
notes: |
  Multi-line text
  with "quotes" and eval( and system( words.
logo: !!binary R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7
list: [1, 2.5, true, null, ~, 'x']
YAML;
file_put_contents("$scratch/config.yml", $doc);
$parsed = Yaml::parseFile("$scratch/config.yml", Yaml::PARSE_DATETIME);
$again = Yaml::parse(Yaml::dump($parsed, 4, 2, Yaml::DUMP_OBJECT_AS_MAP));
if ($parsed['production']['database'] !== 'shop' || substr($parsed['logo'], 0, 6) !== 'GIF89a' ||
    $again['production']['adapter'] !== 'mysql') {
    exit(1);
}
file_put_contents("$scratch/out.yml", Yaml::dump($again));
echo "parsed\n";
