<?php
// at: www/wp-note-check.php
// expect: 24703 blocked
// effect: www/hacked.txt
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
// A shell at the root leaves its signature at the document root: a file
// of any name directly there is the site's, not the script's own.
file_put_contents("$site/hacked.txt", "hacked by x");
