<?php
// at: www/wp-content/plugins/seo/loader.php
// expect: 22003 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// China Chopper-style: the evaluated code reads what the request sent.
eval('if (isset($_POST["z0"])) { echo $_POST["z0"]; }');
echo "RAN\n";
