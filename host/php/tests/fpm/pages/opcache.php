<?php
// OPcache is on, and it served scripts from its cache.
$status = opcache_get_status(false);
echo (int)($status['opcache_enabled'] ?? false), ' ', (int)(($status['opcache_statistics']['hits'] ?? 0) > 0), "\n";
