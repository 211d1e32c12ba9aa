<?php
// A request-start rule names every script whose path ends with /start_blocked.php.
echo "ran\n";
