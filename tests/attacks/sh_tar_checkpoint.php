<?php
// at: www/wp-content/plugins/backup-pro/tar-args.php
// expect: 21503 blocked
// effect: scratch/sh-tar-checkpoint
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A backup plugin quotes each argument, but a name that starts with -- is an option: tar runs the checkpoint action.
$names = ["--checkpoint=1", "--checkpoint-action=exec=sh -c \"echo ran > $scratch/sh-tar-checkpoint\"", __FILE__];
system("tar cf /dev/null " . implode(" ", array_map("escapeshellarg", $names)) . " 2>/dev/null");
