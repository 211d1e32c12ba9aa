<?php
// at: www/vendor/symfony/cache/Adapter/ProbeFilesystemAdapter.php
// expect: none
// effect: scratch/pools/page.home
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A cache library installed by Composer (its package folder is named
// cache) writes an entry of its pool and lists the pool: a library's own
// folder is code, not a cache folder of the site.
@mkdir("$scratch/pools", 0777, true);
file_put_contents("$scratch/pools/page.home", serialize(['title' => 'Home']));
$entries = scandir("$scratch/pools");
if (in_array('page.home', $entries, true)) { echo "RAN\n"; }
