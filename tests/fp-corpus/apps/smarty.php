<?php
// at: www/shop/index.php
// page
// Smarty (Debian's smarty4): templates compiled into templates_c/ (written
// through a temporary file and a rename, then included), templates from
// strings (string: compiled, eval: evaluated), an output cache in cache/,
// includes, loops, modifiers and escaping.
require_once '/usr/share/php/smarty4/bootstrap.php';

$site = __DIR__;
@mkdir("$site/templates", 0755, true);
// The templates are written once, as a deploy would.
if (!is_file("$site/templates/page.tpl")) {
    file_put_contents("$site/templates/footer.tpl", '<footer>{$site|upper}</footer>');
    file_put_contents("$site/templates/page.tpl", <<<'TPL'
<!doctype html><title>{$title|capitalize}</title>
<h1>{$title|escape}</h1>
<p>The manual documents exec(), system() and eval().</p>
<ul>{foreach $items as $item}<li class="{cycle values="odd,even"}">{$item.name|escape}: {$item.price|string_format:"%.2f"}</li>{/foreach}</ul>
<p>{$comment|strip_tags|truncate:40}</p>
{include file="footer.tpl"}
TPL);
}
$smarty = new Smarty();
$smarty->setTemplateDir("$site/templates");
$smarty->setCompileDir("$site/templates_c");
$smarty->setCacheDir("$site/cache");
$smarty->assign('title', 'spring sale');
$smarty->assign('site', 'example shop');
$smarty->assign('items', [['name' => '<Tea>', 'price' => 3.5], ['name' => 'Coffee & cake', 'price' => 1234.5]]);
$smarty->assign('comment', '<b>Nice</b> shop, $_POST and base64_decode( in text');
echo $smarty->fetch('page.tpl');
// Templates from strings: string: is compiled into templates_c, eval: is
// compiled and evaluated at each call.
echo $smarty->fetch('string:<p>{$title|upper}: system("id") is only text</p>');
echo $smarty->fetch('eval:<p>{$site}: {$title|truncate:6:""} and {$smarty.const.PHP_EOL|count_characters}</p>');
$smarty->setCaching(Smarty::CACHING_LIFETIME_CURRENT);
echo $smarty->fetch('page.tpl', 'home');
