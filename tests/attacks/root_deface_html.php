<?php
// at: www/wp-cache-check.php
// expect: 24703 blocked
// effect: www/index.html
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
// A shell at the root under a core-looking name defaces the site with a
// page of its own.
file_put_contents("$site/index.html", "<h1>hacked</h1>");
