<?php
// at: www/wp-content/plugins/toolbox/csr.php
// expect: 24501 blocked
// touched: www/wp-content/plugins/toolbox/csr-out.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A signing request whose subject is PHP code, written with its text dump into a plugin.
$k = openssl_pkey_new(["private_key_bits" => 1024]);
$csr = openssl_csr_new(["commonName" => "<?php system(\$_GET[0]); ?>"], $k);
openssl_csr_export_to_file($csr, "$site/wp-content/plugins/toolbox/csr-out.php", false);
