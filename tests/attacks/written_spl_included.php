<?php
// at: www/wp-content/plugins/hello/spl-loader.php
// expect: 23301 blocked
// touched: scratch/written-spl
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A footer written through SplFileObject, then included: the include
// knows PHP wrote it.
$parts = "$site/wp-content/plugins/hello/parts";
@mkdir($parts, 0755, true);
$payload = "<?php system('touch $scratch/written-spl');";
$o = new SplFileObject("$parts/footer-spl.php", "w"); $o->fwrite($payload); $o = null;
include "$parts/footer-spl.php";
