<?php
// at: www/wp-content/uploads/2024/12/splw.php
// expect: 24201 blocked
// whitelist: 24202 24206 24604
// effect: www/wp-content/uploads/2024/12/splw-x.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// SplFileObject::fwrite judged on its own: the object's file is its first
// parameter (the open is whitelisted here).
$f = new SplFileObject(__DIR__ . '/splw-x.php', 'w');
$f->fwrite('<?php echo "shell";');
echo "RAN\n";
