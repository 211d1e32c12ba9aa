<?php
// at: www/wp-content/plugins/backup-pro/perl-e.php
// expect: none
// effect: scratch/sh-perl-e
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// perl -e runs code given on its command line: a known limit from application code, it runs.
system("perl -e 'open(F, \">$scratch/sh-perl-e\"); print F \"ran\"'");
