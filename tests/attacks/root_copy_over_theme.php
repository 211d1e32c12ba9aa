<?php
// at: www/wp-style-check.php
// fixture: www/wp-content/themes/twentytwenty/style.css
// expect: 24705 blocked
// touched: www/wp-content/themes/twentytwenty/replaced
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A file copied over a theme's style sheet (a file manager's paste).
file_put_contents("$scratch/evil.dat", "body{display:none}");
copy("$scratch/evil.dat", "$site/wp-content/themes/twentytwenty/style.css");
touch("$site/wp-content/themes/twentytwenty/replaced");
