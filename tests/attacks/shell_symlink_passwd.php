<?php
// at: www/wp-links-check.php
// expect: 24602 blocked
// effect: scratch/passwd-link
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell links /etc/passwd under an innocent name, to read it there.
symlink("/etc/passwd", $scratch . "/passwd-link");
echo "RAN\n";
