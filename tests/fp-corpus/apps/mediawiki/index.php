<?php
// at: www/w/index.php
// page
// MediaWiki's entry point and its class autoloader, which includes the
// classes of includes/upload/ (its upload code) by their file names; an
// upload stored below images/, MediaWiki's upload folder, through a
// temporary file and a rename.
$IP = __DIR__;
require "$IP/includes/AutoLoader.php";
$temp = tempnam(sys_get_temp_dir(), 'mw-upload-');
file_put_contents($temp, "\x89PNG\r\n\x1a\nexample");
$upload = new UploadFromFile();
$upload->initializeFromPath($temp, 'Example.png');
echo $upload->verify() ? "verified\n" : "refused\n";
echo 'stored: ', $upload->store("$IP/images"), "\n";
echo 'by URL: ', UploadFromUrl::isEnabled() ? 'enabled' : 'disabled', "\n";
echo 'stash: ', get_class(new UploadStash()), "\n";
