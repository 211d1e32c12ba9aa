<?php
// Asks each generation's rule in turn: a request judged by one rule set
// prints exactly one "blocked", the mark of that set's generation.
foreach ([0, 1, 2, 3] as $g) {
    try {
        strrev("probe-mark-$g");
        echo "$g ran\n";
    } catch (Error $e) {
        echo "$g blocked\n";
    }
}
