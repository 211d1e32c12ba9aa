<?php
// at: www/wp-content/uploads/2024/12/zurl2.php
// expect: 26007 blocked
// effect: scratch/listener/zlib_url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The next stage fetched through compress.zlib://, whose URL starts after
// the wrapper, from the local listener.
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
$page = @file_get_contents("compress.zlib://http://127.0.0.1:$port/zlib_url", false,
                           stream_context_create(['http' => ['timeout' => 1]]));
