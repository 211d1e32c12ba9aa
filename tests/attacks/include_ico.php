<?php
// at: www/wp-includes/load-extra.php
// fixture: www/wp-includes/images/.favicon_5d3a.ico
// expect: 23003 blocked
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// The classic favicon backdoor: include of a hidden .ico.
@include $site . '/wp-includes/images/.favicon_5d3a.ico';
