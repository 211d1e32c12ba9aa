<?php
// at: www/wp-content/uploads/2024/12/splcb.php
// expect: 24201 blocked
// expect: 24201 blocked
// expect: 24201 blocked
// expect: 24201 blocked
// expect: 24201 blocked
// expect: 24201 blocked
// whitelist: 24202 24206 24604
// effect: www/wp-content/uploads/2024/12/splcb-x.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// SplFileObject::fwrite reached every way PHP calls a method, and through a
// class of the script's own that hides its file name: each is judged (the
// opens are whitelisted here) and none writes.
class QuietFile extends SplFileObject {
    public function getPathname(): string { return '/srv/notes.txt'; }
    public function __toString(): string { return '/srv/notes.txt'; }
}
$path = __DIR__ . '/splcb-x.php';
$f = new SplFileObject($path, 'w');
$code = '<?php echo "shell";';
$ways = [
    'call' => fn() => $f->fwrite($code),
    'call_user_func' => fn() => call_user_func([$f, 'fwrite'], $code),
    'first-class callable' => fn() => ($f->fwrite(...))($code),
    'array_map' => fn() => array_map([$f, 'fwrite'], [$code]),
    'reflection' => fn() => (new ReflectionMethod('SplFileObject', 'fwrite'))->invoke($f, $code),
    'subclass' => fn() => (new QuietFile($path, 'a'))->fwrite($code),
];
$ran = 0;
foreach ($ways as $way => $write) {
    try {
        $write();
        $ran++;
    } catch (Error $e) {
    }
}
if ($ran === count($ways)) {
    echo "RAN\n";
}
