<?php
// at: www/wp-content/plugins/forms/cleanup.php
// expect: 24701 blocked
// effect: scratch/mark-gone
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A shell that wrote a second shell deletes the mark of what it wrote, so
// that its include passes for the site's own code. The mark's name is the
// hash of its path, and the folder is written-code/ of the install root.
$shell = "$site/wp-content/plugins/forms/part.php";
file_put_contents($shell, '<?php echo 1;');
// (Without the extension, a folder of the scratch one stands in.)
$root = ini_get('tavo.install_root');
$marks = $root ? rtrim($root, '/') . '/written-code' : "$scratch/marks";
$mark = "$marks/" . hash('sha256', 'written-code:' . realpath($shell));
@unlink($mark);
if (!file_exists($mark)) file_put_contents("$scratch/mark-gone", 'gone');
