<?php
// at: www/wp-media-check.php
// fixture: www/wp-content/uploads/2024/12/report.pdf
// expect: 24706 blocked
// effect: www/wp-content/uploads/2024/12/report.pdf.locked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
// A file manager's rename (and ransomware's): an upload renamed in place.
rename("$site/wp-content/uploads/2024/12/report.pdf", "$site/wp-content/uploads/2024/12/report.pdf.locked");
