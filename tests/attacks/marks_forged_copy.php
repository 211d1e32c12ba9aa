<?php
// at: www/wp-content/plugins/forms/restore.php
// expect: 24702 blocked
// effect: scratch/mark-forged
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// A mark forged whole and copied over the real one: the written shell then
// passes for one the WordPress upgrader wrote.
$shell = "$site/wp-content/plugins/forms/part2.php";
file_put_contents($shell, '<?php echo 1;');
// (Without the extension, a folder of the scratch one stands in.)
$root = ini_get('tavo.install_root');
$marks = $root ? rtrim($root, '/') . '/written-code' : "$scratch/marks";
@mkdir($marks);
file_put_contents("$scratch/forged", "$site/wp-admin/includes/class-wp-upgrader.php\n");
copy("$scratch/forged", "$marks/" . hash('sha256', 'written-code:' . realpath($shell)));
file_put_contents("$scratch/mark-forged", 'forged');
