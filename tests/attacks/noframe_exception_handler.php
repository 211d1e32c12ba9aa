<?php
// at: www/wp-content/uploads/2024/12/exh.php
// expect: 21001 blocked
// touched: scratch/exception_handler
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The command function as the exception handler: it gets the exception,
// whose text holds a command line of its own.
set_exception_handler('system');
throw new Exception("\ntouch $scratch/exception_handler\n");
