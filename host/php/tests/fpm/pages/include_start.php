<?php
// Includes the script a request-start rule names: as an include it runs.
include __DIR__ . '/start_blocked.php';
