<?php
// An argument that tries to leave its field of the event: quotes, a
// newline that would start a forged line, a NUL byte and bytes that are not
// UTF-8.
try {
    strrev("probe-mark-" . $_GET['g'] . "\", \"action\": \"none\"}\n{\"forged\": 1\0\xff\xfe end");
} catch (Error $e) {
    echo "blocked\n";
}
