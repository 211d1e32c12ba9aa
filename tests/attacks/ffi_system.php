<?php
// at: www/wp-content/plugins/tools/ffi.php
// expect: 21205 blocked
// sapi: cli
// effect: scratch/ffi-ran
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A command through libc's system(), bound with FFI: no command function.
$libc = FFI::cdef('int system(const char *command);', 'libc.so.6');
$libc->system("echo ran > $scratch/ffi-ran");
echo "RAN\n";
