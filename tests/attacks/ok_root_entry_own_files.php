<?php
// at: www/cron-runner.php
// expect: none
// effect: www/logs/cron.log
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
// An entry script at the root keeps its own log, lock and temporary
// files: names that are no web asset, outside the code and upload folders.
@mkdir("$site/logs");
file_put_contents("$site/logs/cron.lock", (string)getmypid());
$tmp = tempnam(sys_get_temp_dir(), 'cron');
file_put_contents($tmp, "state");
unlink($tmp);
unlink("$site/logs/cron.lock");
$f = fopen("$site/logs/cron.log", 'a');
fwrite($f, date('c') . " ran\n");
fclose($f);
echo "RAN\n";
