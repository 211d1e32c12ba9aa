<?php
// at: www/wp-content/plugins/backup-tool/lib/ops.php
// fixture: www/wp-content/plugins/backup-tool/lib/state.txt
// expect: none
// effect: www/wp-content/plugins/backup-tool/lib/copy.txt
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A plugin's code iterates its folder, reads a file as an object, sets
// modes and times and deletes its own files: none of this is judged.
$names = [];
foreach (new DirectoryIterator(__DIR__) as $entry) { $names[] = $entry->getFilename(); }
$o = new SplFileObject(__DIR__ . "/state.txt");
$state = $o->fgets();
chmod(__DIR__ . "/state.txt", 0640);
touch(__DIR__ . "/state.txt", time() + 3600);
file_put_contents(__DIR__ . "/old.txt", "x");
unlink(__DIR__ . "/old.txt");
file_put_contents(__DIR__ . "/copy.txt", $state . count($names));
echo "RAN\n";
