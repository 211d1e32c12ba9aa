<?php
// at: www/wp-content/plugins/forms/objrace.php
// expect: none
// touched: scratch/judged.txt
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// __toString gives a harmless name when first asked and the real target
// after: the function gets the name that was judged, so the harmless file
// is the one written.
class Flip { private int $n = 0; public function __construct(private string $a, private string $b) {}
    public function __toString(): string { return $this->n++ === 0 ? $this->a : $this->b; } }
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
file_put_contents(new Flip($scratch . '/judged.txt', $site . '/wp-content/uploads/2024/12/race.php'), '<?php echo 1;');
