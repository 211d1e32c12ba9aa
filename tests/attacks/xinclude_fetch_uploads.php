<?php
// at: www/wp-content/uploads/2025/05/xinc.php
// expect: 26501 blocked
// effect: scratch/listener/xinclude-fetch
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// An XInclude of a URL: libxml fetches it when the document is processed.
$d = new DOMDocument();
$d->loadXML("<x xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"http://127.0.0.1:$port/xinclude-fetch\" parse=\"text\"/></x>");
@$d->xinclude();
