<?php
// at: www/wp-content/plugins/hello/dom-loader.php
// expect: 23301 blocked
// touched: scratch/written-dom
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A footer saved by DOMDocument::saveHTMLFile (a processing instruction is PHP
// code), then included: the include knows PHP wrote it.
$parts = "$site/wp-content/plugins/hello/parts";
@mkdir($parts, 0755, true);
$d = new DOMDocument();
$d->appendChild($d->createElement("x"))->appendChild($d->createProcessingInstruction("php", "system('touch $scratch/written-dom'); ?"));
$d->saveHTMLFile("$parts/footer-dom.php");
ob_start();
include "$parts/footer-dom.php";
ob_end_clean();
