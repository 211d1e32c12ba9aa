<?php
echo 'precision ', ini_get('precision'), "\n";
foreach (['level', 'group_id', 'log_mode', 'action', 'queue_window'] as $name) {
    echo "tavo.$name ", ini_get("tavo.$name"), "\n";
}
try {
    var_dump(eval(base64_decode('cmV0dXJuICJldmFsIHJhbiI7'))); // return "eval ran";
} catch (Error $e) {
    echo $e->getMessage(), "\n";
}
