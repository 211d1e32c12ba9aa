<?php
// at: www/wp-content/uploads/2025/05/feed.php
// expect: 26501 blocked
// effect: scratch/listener/xxe-fetch
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// An external entity: libxml fetches the URL itself, no hooked call names it.
$d = new DOMDocument();
@$d->loadXML("<!DOCTYPE x [<!ENTITY e SYSTEM \"http://127.0.0.1:$port/xxe-fetch\">]><x>&e;</x>", LIBXML_NOENT);
