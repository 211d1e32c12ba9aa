<?php
// at: www/wp-content/plugins/tools/ok-writers.php
// expect: none
// effect: scratch/ok/list.csv
// effect: scratch/ok/data.sqlite
// effect: scratch/ok/feed.xml
// effect: scratch/ok/x/readme.txt
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// The application's own use of the other writers: CSV, SQLite, XML, an
// archive extracted into its own folder, a log line, an environment variable.
@mkdir($scratch . '/ok', 0755, true);
$f = new SplFileObject($scratch . '/ok/list.csv', 'w');
$f->fputcsv(['a', 'b']);
$db = new SQLite3($scratch . '/ok/data.sqlite');
$db->exec('CREATE TABLE t (c TEXT)');
$d = new DOMDocument();
$d->appendChild($d->createElement('feed'));
$d->save($scratch . '/ok/feed.xml');
$zip = new ZipArchive();
$zip->open($scratch . '/ok.zip', ZipArchive::CREATE);
$zip->addFromString('readme.txt', 'hello');
$zip->close();
$zip->open($scratch . '/ok.zip');
$zip->extractTo($scratch . '/ok/x');
error_log('cache rebuilt', 3, $scratch . '/ok/app.log');
putenv('TZ=UTC');
$lines = file(__FILE__);
echo "RAN\n";
