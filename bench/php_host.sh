#!/bin/sh
# What the PHP extension costs a request: one PHP workload of realistic shape
# (includes, string work, a few thousand calls of hooked and unhooked
# functions) run without and with the extension attached to the example
# rules, in pairs whose order alternates, repeated. Each process times its own
# workload (hrtime), so PHP's start and the attach are not counted.
#
# A script rather than a Google Benchmark program: what it measures is whole
# PHP processes.
#
#   bench/php_host.sh [BUILD_DIR] [PAIRS] [SOURCES]   (defaults: build, 21, examples)
#
# SOURCES is the folder of rule sources the extension attaches, compiled
# here: examples/ or rules/ (the default rule set) compare the two.
#
# Prints the median and the fastest workload time of each side, the median of
# the per-pair ratios (with / without), and the cost per hooked call: the
# difference of the medians (and of the fastest runs, the figure least
# disturbed by a busy machine) divided by the hooked calls of the workload.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
pairs=${2:-21}
sources=$(cd "${3:-$repo/examples}" && pwd)

"$repo/host/php/build.sh" "$build"
ext="$build/php-ext/modules/tavo.so"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
umask 022

# The install root: the rules as a rules file and its mapped dump.
mkdir -p "$work/sources" "$work/root"
cp "$sources/"* "$work/sources/"
(cd "$work/sources" && "$build/make-storage" mkbin >/dev/null)
cp "$work/sources/.rules" "$work/root/.rules"
: >"$work/root/.tavo-lock"
(cd "$work/root" && "$build/make-storage" mkdump .rules .rulesdump >/dev/null)

# Four small library files the workload includes in turn.
for i in 0 1 2 3; do
    cat >"$work/lib$i.php" <<EOF
<?php
return ['lib' => $i, 'names' => ['alpha', 'beta', 'gamma'], 'format' => fn(\$v) => sprintf('%08d', \$v)];
EOF
done

# The example rules block at request start every script whose path does not
# end with an entry of exclude_files_list (rule 1003, before_execution_negative):
# the workload is a script of that list.
cat >"$work/healthcheck.php" <<'EOF'
<?php
// Counts the hooked calls it makes: include, base64_decode, str_rot13,
// hex2bin and fopen are hooked by the example rules; the rest is not.
$rounds = 2000;
$hooked = 0;
$scratch = __DIR__ . '/lib0.php';
$start = hrtime(true);
for ($r = 0; $r < $rounds; $r++) {
    $lib = include __DIR__ . '/lib' . ($r % 4) . '.php';
    $hooked++;
    $text = str_repeat("payload-$r " . $lib['names'][$r % 3] . ' ', 6);
    $decoded = base64_decode(base64_encode($text));
    $rotated = str_rot13($decoded);
    $bytes = hex2bin(bin2hex(substr($rotated, 0, 16)));
    $hooked += 3;
    $parts = explode(' ', trim($rotated));
    $joined = strtoupper(implode(',', $parts));
    $line = sprintf('%05d:%s:%d:%s', $r, md5($joined), strlen($bytes), $lib['format']($r));
    $line = str_replace('A', 'a', $line);
    preg_match('/\d+/', $line, $match);
    if ($r % 10 === 0) {
        $f = fopen($scratch, 'r');
        $head = fread($f, 64);
        fclose($f);
        $hooked++;
    }
}
printf("%d %d\n", hrtime(true) - $start, $hooked);
EOF

run_without() { php -n "$work/healthcheck.php"; }
run_with() {
    php -n -d "extension=$ext" -d "tavo.install_root=$work/root" -d "error_log=$work/errors.log" \
        "$work/healthcheck.php"
}

# The extension must really be attached, or the figures mean nothing.
php -n -d "extension=$ext" -d "tavo.install_root=$work/root" -d "error_log=$work/errors.log" \
    -r 'ob_start(); phpinfo(INFO_MODULES); exit(str_contains(ob_get_clean(), "Rules => attached") ? 0 : 1);' ||
    { echo "the extension did not attach the rules of $sources"; cat "$work/errors.log"; exit 1; }

run_without >/dev/null
run_with >/dev/null
: >"$work/times"
i=0
while [ "$i" -lt "$pairs" ]; do
    if [ $((i % 2)) -eq 0 ]; then
        without=$(run_without)
        with=$(run_with)
    else
        with=$(run_with)
        without=$(run_without)
    fi
    echo "$without $with" >>"$work/times"
    i=$((i + 1))
done
# The attach line is logged by every run; anything else is a verdict.
if grep -v 'tavo: rules attached:' "$work/errors.log" 2>/dev/null | grep -q .; then
    echo "the extension logged during the workload (a rule fired?):"
    grep -v 'tavo: rules attached:' "$work/errors.log" | head -5
fi

php -n -r '
    $without = $with = $ratios = [];
    foreach (file($argv[1], FILE_IGNORE_NEW_LINES) as $line) {
        [$a, $hooked, $b] = array_map("intval", explode(" ", $line));
        $without[] = $a;
        $with[] = $b;
        $ratios[] = $b / $a;
    }
    $median = function (array $v) { sort($v); $n = count($v); return $n % 2 ? $v[intdiv($n, 2)] : ($v[$n / 2 - 1] + $v[$n / 2]) / 2; };
    $mw = $median($without);
    $mt = $median($with);
    printf("php_host: %d pairs, %d hooked calls per workload\n", count($ratios), $hooked);
    printf("  without the extension   median %.2f ms, fastest %.2f ms\n", $mw / 1e6, min($without) / 1e6);
    printf("  with the extension      median %.2f ms, fastest %.2f ms\n", $mt / 1e6, min($with) / 1e6);
    printf("  ratio (median of pairs) %.3f  (min %.3f, max %.3f); fastest runs %.3f\n",
           $median($ratios), min($ratios), max($ratios), min($with) / min($without));
    printf("  cost per hooked call    %.0f ns (medians), %.0f ns (fastest runs)\n",
           ($mt - $mw) / $hooked, (min($with) - min($without)) / $hooked);
' "$work/times"
