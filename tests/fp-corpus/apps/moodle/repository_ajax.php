<?php
// at: www/moodle/repository/repository_ajax.php
// page
// Moodle's repository entry point: the upload repository (code in
// repository/upload/) stores an upload in the file pool of its data root.
require_once __DIR__ . '/lib.php';
$temp = tempnam(sys_get_temp_dir(), 'moodle-');
file_put_contents($temp, "%PDF-1.4 example\n");
$repo = new repository_upload(dirname(__DIR__, 2) . '/moodledata');
echo $repo->process_upload($temp, 'report.pdf'), "\n";
