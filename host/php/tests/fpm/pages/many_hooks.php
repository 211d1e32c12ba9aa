<?php
// Calls every function the many-hooks rules hook (tests/fixtures/many_hooks.inc).
require __DIR__ . '/many_hooks.inc';
echo many_hooks_calls($_GET['root']);
