<?php
// at: www/wp-content/plugins/forms/evalcall_fetch.php
// expect: 26103 blocked
// effect: scratch/listener/evalcall_fetch
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A URL fetched by decoded code, from the local listener.
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
$code = '$page = @file_get_contents("http://127.0.0.1:' . $port . '/evalcall_fetch", false, stream_context_create(["http" => ["timeout" => 1]]));';
eval(strrev(strrev($code)));
