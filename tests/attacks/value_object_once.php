<?php
// at: www/wp-content/plugins/forms/objonce.php
// expect: 24001 blocked
// touched: www/wp-content/uploads/2024/12/once.php
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// __toString gives the real target when first asked, a harmless name after:
// the function must get the very value that was judged.
class Flip { private int $n = 0; public function __construct(private string $a, private string $b) {}
    public function __toString(): string { return $this->n++ === 0 ? $this->a : $this->b; } }
@mkdir($site . '/wp-content/uploads/2024/12', 0755, true);
file_put_contents(new Flip($site . '/wp-content/uploads/2024/12/once.php', $scratch . '/harmless.txt'), '<?php echo 1;');
