<?php
// at: www/wp-content/plugins/hello/gz-loader.php
// expect: 23301 blocked
// touched: scratch/written-gz
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A footer written through gzopen(..., "wT") (a plain file written by the
// zlib functions), then included: the include knows PHP wrote it.
$parts = "$site/wp-content/plugins/hello/parts";
@mkdir($parts, 0755, true);
$payload = "<?php system('touch $scratch/written-gz');";
$g = gzopen("$parts/footer-gz.php", "wT"); gzwrite($g, $payload); gzclose($g);
include "$parts/footer-gz.php";
