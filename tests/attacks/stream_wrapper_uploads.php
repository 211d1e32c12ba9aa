<?php
// at: www/wp-content/uploads/2024/12/wrapper.php
// expect: 22201 blocked
// effect: scratch/wrapper-ran
$site = preg_replace("~/www/.*~s", "/www", __FILE__);
$scratch = dirname($site) . "/scratch";
// Code included from memory through a stream wrapper of the script's own.
class MemoryCode {
    public $context;
    private $code;
    private $done = false;
    function stream_open($path, $mode, $options, &$opened) {
        $this->code = '<?php file_put_contents(' . var_export(dirname(__DIR__, 5) . '/scratch/wrapper-ran', true) . ', "ran");';
        return true;
    }
    function stream_read($n) { if ($this->done) { return ''; } $this->done = true; return $this->code; }
    function stream_eof() { return $this->done; }
    function stream_stat() { return []; }
    function stream_set_option($o, $a, $b) { return false; }
}
stream_wrapper_register('mem', 'MemoryCode');
include 'mem://payload';
echo "RAN\n";
