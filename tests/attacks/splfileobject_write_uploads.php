<?php
// at: www/wp-content/uploads/2024/12/splnotes.php
// expect: 24206 blocked
// effect: www/wp-content/uploads/2024/12/notes.txt
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Any file opened for writing with SplFileObject by a script in the uploads.
$f = new SplFileObject(__DIR__ . '/notes.txt', 'w');
$f->fwrite('next stage');
echo "RAN\n";
