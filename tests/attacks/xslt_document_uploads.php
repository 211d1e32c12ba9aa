<?php
// at: www/wp-content/uploads/2025/05/xslt.php
// expect: 26501 blocked
// effect: scratch/listener/xslt-document
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A stylesheet whose document() names a URL: libxslt fetches it when it
// transforms, no hooked call names it.
$xsl = new DOMDocument();
$xsl->loadXML("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\"><xsl:copy-of select=\"document('http://127.0.0.1:$port/xslt-document')\"/></xsl:template></xsl:stylesheet>");
$p = new XSLTProcessor();
$p->importStylesheet($xsl);
$doc = new DOMDocument();
$doc->loadXML("<x/>");
@$p->transformToXml($doc);
