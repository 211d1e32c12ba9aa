<?php
// at: www/wp-content/uploads/2025/02/cpurl.php
// expect: 24307 blocked
// effect: scratch/listener/same-copy-url
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// copy fetches a URL.
@copy("http://127.0.0.1:$port/same-copy-url", "$scratch/copy-out");
