#!/bin/sh
# What the PHP extension costs, with the default rules (rules/), under
# php-fpm with OPcache: three pools of one worker each, one without the
# extension, one attached to the rules storage (mapped dump), one to the
# pattern database, all asked the same requests in interleaved rounds.
#
#   bench/php_calls.sh [BUILD_DIR] [ROUNDS]     (defaults: build, 9)
#
# Workloads:
#   - per-function loops: N calls of fopen (with fclose), file_get_contents,
#     include, eval, base64_decode, fwrite, curl_exec (of a file: URL) and
#     mail (to a sink), each timed inside the request (hrtime); the figure
#     is the extra time per call over the pool without the extension;
#   - real pages: an include-heavy page of real library code from Debian's
#     packages (Twig rendering templates, Monolog logging through handlers
#     and formatters, Symfony's YAML and Console; the page is skipped when a
#     package is missing) and a file-function-heavy page (writes, reads,
#     stats, directory listings, renames in a scratch folder); the figure is
#     the worker's CPU time per request (/proc/PID/schedstat), with / without.
# Each is measured fresh (after the start and a warm-up) and again after a
# live install of the same rules (`make-storage install` of a rebuilt set,
# picked up by the workers' reload at a request start).
#
# A second check of the per-call figures, by whole processes: php-cli runs
# the same loops with and without the extension, in pairs of processes timed
# by their CPU time (perf stat's task clock), N calls against none.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
rounds=${2:-9}
fpm="$repo/host/php/tests/fpm/fpm.sh"

"$repo/host/php/build.sh" "$build"
ext="$build/php-ext/modules/tavo.so"
tool="$build/make-storage"

# The work folder lies in the build folder, not in a temporary folder: the
# rules treat a temporary folder as a place of uploads and stray scripts (an
# eval from a script there is refused, a file there is looked at closely),
# which no site's own code is in. The workloads are a site's code, in its
# src/ folder. The rules' cost depends on the path's text: TAVO_BENCH_DIR
# names another folder to make the work folder in, the same for two builds
# that are compared.
work=$(mktemp -d "${TAVO_BENCH_DIR:-$build}/php-calls.XXXXXX")
chmod 755 "$work"
site="$work/site/src"
cleanup() {
    for pool in bare storage database; do "$fpm" stop "$work/$pool" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
umask 022

# ---- the rules, installed as a site installs them
mkdir -p "$work/sources" "$work/root-storage" "$work/root-database" "$site/scratch"
# The loops' files are laid out here, not by the first PHP run: a PHP file
# that PHP wrote is marked as such, and its include refused.
printf 'hello\n' >"$site/scratch/data.txt"
printf '<?php return 1;\n' >"$site/scratch/inc.php"
cp "$repo/rules/"* "$work/sources/"
build_and_install() {
    (cd "$work/sources" && "$tool" mkbin >/dev/null && "$tool" mkdump .rules .rulesdump >/dev/null &&
        "$tool" install --root "$work/root-storage" >/dev/null)
    (cd "$work/sources" && "$tool" mkpd >/dev/null && "$tool" install --root "$work/root-database" >/dev/null &&
        rm -f .rules.v2)
}
build_and_install

# ---- workloads
cat >"$site/calls.php" <<'EOF'
<?php
// N calls of one hooked function; prints the nanoseconds per call.
$fn = $_GET['fn'] ?? ($argv[1] ?? 'none');
$n = (int)($_GET['n'] ?? ($argv[2] ?? 1000));
$dir = __DIR__ . '/scratch';
$file = "$dir/data.txt";
$inc = "$dir/inc.php";
if (!is_file($file)) { file_put_contents($file, "hello\n"); }
if (!is_file($inc)) { file_put_contents($inc, "<?php return 1;\n"); }
$out = fopen("$dir/out-" . getmypid() . ".txt", 'w');
$url = 'file://' . $file;
$t = hrtime(true);
switch ($fn) {
case 'fopen': for ($i = 0; $i < $n; $i++) { $f = fopen($file, 'r'); fclose($f); } break;
case 'file_get_contents': for ($i = 0; $i < $n; $i++) { $s = file_get_contents($file); } break;
case 'include': for ($i = 0; $i < $n; $i++) { $s = include $inc; } break;
case 'eval': for ($i = 0; $i < $n; $i++) { $s = eval('return 1;'); } break;
case 'base64_decode': for ($i = 0; $i < $n; $i++) { $s = base64_decode('aGVsbG8gd29ybGQ='); } break;
case 'fwrite': for ($i = 0; $i < $n; $i++) { fwrite($out, "line $i\n"); } break;
case 'curl_exec':
    $c = curl_init($url); curl_setopt($c, CURLOPT_RETURNTRANSFER, true);
    for ($i = 0; $i < $n; $i++) { $s = curl_exec($c); }
    break;
case 'mail': for ($i = 0; $i < $n; $i++) { mail('root@localhost', 'report', 'body'); } break;
}
$ns = hrtime(true) - $t;
fclose($out);
// A loop whose calls were refused measures nothing: its last call must have
// done its work.
$done = match ($fn) {
    'fopen' => $n === 0 || $f !== false,
    'file_get_contents' => $n === 0 || $s === "hello\n",
    'include', 'eval' => $n === 0 || $s === 1,
    'base64_decode' => $n === 0 || $s === 'hello world',
    default => true,
};
if (!$done) { fwrite(STDERR, "$fn: the calls were refused\n"); exit(3); }
printf("%.1f\n", $n > 0 ? $ns / $n : 0);
EOF

have_libraries=yes
for lib in /usr/share/php/Twig/autoload.php /usr/share/php/Monolog/autoload.php \
    /usr/share/php/Symfony/Component/Yaml/autoload.php /usr/share/php/Symfony/Component/Console/autoload.php; do
    [ -f "$lib" ] || have_libraries=no
done
cat >"$site/library.php" <<'EOF'
<?php
// An include-heavy page of real library code: templates, logging, YAML and
// a console application, each class loaded by its package's autoloader.
require_once '/usr/share/php/Twig/autoload.php';
require_once '/usr/share/php/Monolog/autoload.php';
require_once '/usr/share/php/Symfony/Component/Yaml/autoload.php';
require_once '/usr/share/php/Symfony/Component/Console/autoload.php';

$loader = new \Twig\Loader\ArrayLoader([
    'base.html' => '<html><head><title>{% block title %}{% endblock %}</title></head><body>{% block body %}{% endblock %}</body></html>',
    'page.html' => '{% extends "base.html" %}{% block title %}{{ title|upper }}{% endblock %}{% block body %}<ul>{% for item in items %}<li class="{{ cycle(["odd", "even"], loop.index0) }}">{{ item.name|e }}: {{ item.price|number_format(2) }}{% if item.tags %} [{{ item.tags|join(", ") }}]{% endif %}</li>{% endfor %}</ul>{{ include("footer.html") }}{% endblock %}',
    'footer.html' => '<footer>{{ "now"|date("Y") }} {{ owner|default("nobody") }}</footer>',
]);
$twig = new \Twig\Environment($loader, ['cache' => false, 'strict_variables' => true]);
$items = [];
for ($i = 0; $i < 40; $i++) { $items[] = ['name' => "item <$i>", 'price' => $i * 1.5, 'tags' => $i % 3 ? ['a', 'b'] : []]; }
$html = $twig->render('page.html', ['title' => 'catalogue', 'items' => $items, 'owner' => 'shop']);

$stream = fopen('php://memory', 'w+');
$log = new \Monolog\Logger('app');
// Monolog 3 names its levels by an enum, Monolog 2 by constants.
$debug = class_exists('\Monolog\Level') ? \Monolog\Level::Debug : \Monolog\Logger::DEBUG;
$handler = new \Monolog\Handler\StreamHandler($stream, $debug);
$handler->setFormatter(new \Monolog\Formatter\LineFormatter(null, null, true, true));
$log->pushHandler($handler);
$log->pushHandler(new \Monolog\Handler\BufferHandler(new \Monolog\Handler\NullHandler()));
$log->pushProcessor(new \Monolog\Processor\MemoryUsageProcessor());
$log->pushProcessor(new \Monolog\Processor\UidProcessor());
for ($i = 0; $i < 30; $i++) { $log->info('rendered {n} bytes', ['n' => strlen($html), 'i' => $i]); }

$yaml = \Symfony\Component\Yaml\Yaml::dump(['items' => $items, 'meta' => ['count' => count($items)]], 4);
$back = \Symfony\Component\Yaml\Yaml::parse($yaml);

$app = new \Symfony\Component\Console\Application('bench', '1.0');
$app->setAutoExit(false);
$input = new \Symfony\Component\Console\Input\ArrayInput(['command' => 'list']);
$output = new \Symfony\Component\Console\Output\BufferedOutput();
$app->run($input, $output);
echo strlen($html) + strlen($yaml) + count($back['items']) + strlen($output->fetch()), "\n";
EOF
cat >"$site/files.php" <<'EOF'
<?php
// A file-function-heavy page: a cache folder written, read, listed, stat'ed,
// renamed and cleared, as a site's file cache or uploads handling does.
$dir = __DIR__ . '/scratch/cache-' . getmypid();
if (!is_dir($dir)) { mkdir($dir); }
$total = 0;
for ($i = 0; $i < 60; $i++) {
    $path = "$dir/entry-$i.json";
    file_put_contents($path, json_encode(['i' => $i, 'data' => str_repeat('x', 200)]));
    $f = fopen($path, 'r');
    $head = fread($f, 16);
    fclose($f);
    $total += strlen(file_get_contents($path)) + strlen($head);
    if (is_file($path) && filesize($path) > 0) { $total += filemtime($path) > 0 ? 1 : 0; }
    $f = fopen("$dir/log.txt", 'a');
    fwrite($f, "entry $i\n");
    fclose($f);
    copy($path, "$path.bak");
    rename("$path.bak", "$path.old");
}
foreach (scandir($dir) as $name) {
    if ($name[0] !== '.') { $total += strlen($name); unlink("$dir/$name"); }
}
echo $total, "\n";
EOF

# ---- the pools
common="-d extension=curl -d zend_extension=opcache.so -d opcache.enable=1 -d opcache.enable_cli=1 -d opcache.validate_timestamps=0
        -d sendmail_path=/bin/true -d error_log=$work/errors.log"
mkdir -p "$work/bare" "$work/storage" "$work/database"
# shellcheck disable=SC2086
"$fpm" start "$work/bare" $common
# shellcheck disable=SC2086
"$fpm" start "$work/storage" $common -d "extension=$ext" -d "tavo.install_root=$work/root-storage" \
    -d tavo.reload_interval=0.05
# shellcheck disable=SC2086
"$fpm" start "$work/database" $common -d "extension=$ext" -d "tavo.install_root=$work/root-database" \
    -d tavo.reload_interval=0.05

worker() { pgrep -P "$(cat "$1/fpm.pid")" | head -1; }
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
# request POOL SCRIPT QUERY: the body's last line.
request() { "$fpm" request "$work/$1" "$site/$2" "$3" | tail -1; }
# cpu POOL SCRIPT: the worker's CPU time for one request, in ns.
cpu() {
    w=$(worker "$work/$1")
    before=$(cpu_ns "$w")
    request "$1" "$2" "" >/dev/null
    after=$(cpu_ns "$w")
    echo $((after - before))
}

median() { sort -g | awk '{ v[++n] = $1 } END { print n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'; }

functions="fopen file_get_contents include eval base64_decode fwrite curl_exec mail"
pages="files"
[ "$have_libraries" = yes ] && pages="library files"
calls=2000
# A mail to the sink costs a process: fewer of them.
calls_of() { if [ "$1" = mail ]; then echo $(($2 / 20)); else echo "$2"; fi; }

warm_up() {
    for pool in bare storage database; do
        for fn in $functions; do request $pool calls.php "fn=$fn&n=200" >/dev/null; done
        for page in $pages; do request $pool "$page.php" "" >/dev/null; done
    done
}

# measure LABEL: one table of every workload, rounds interleaved.
measure() {
    label=$1
    : >"$work/samples"
    r=0
    while [ "$r" -lt "$rounds" ]; do
        for fn in $functions; do
            for pool in bare storage database; do
                echo "call $fn $pool $(request $pool calls.php "fn=$fn&n=$(calls_of "$fn" "$calls")")" >>"$work/samples"
            done
        done
        for page in $pages; do
            for pool in bare storage database; do
                echo "page $page $pool $(cpu $pool "$page.php")" >>"$work/samples"
            done
        done
        r=$((r + 1))
    done
    echo "== $label ($rounds rounds; per call: extra ns over no extension, median of rounds; pages: worker CPU with / without)"
    printf '%-22s %14s %14s %12s\n' "workload" "storage" "database" "without"
    for fn in $functions; do
        base=$(awk -v f="$fn" '$1 == "call" && $2 == f && $3 == "bare" { print $4 }' "$work/samples" | median)
        s=$(awk -v f="$fn" '$1 == "call" && $2 == f && $3 == "storage" { print $4 }' "$work/samples" | median)
        d=$(awk -v f="$fn" '$1 == "call" && $2 == f && $3 == "database" { print $4 }' "$work/samples" | median)
        printf '%-22s %+11.0f ns %+11.0f ns %9.0f ns\n' "$fn" "$(echo "$s - $base" | bc)" "$(echo "$d - $base" | bc)" "$base"
    done
    for page in $pages; do
        base=$(awk -v p="$page" '$1 == "page" && $2 == p && $3 == "bare" { print $4 }' "$work/samples" | median)
        s=$(awk -v p="$page" '$1 == "page" && $2 == p && $3 == "storage" { print $4 }' "$work/samples" | median)
        d=$(awk -v p="$page" '$1 == "page" && $2 == p && $3 == "database" { print $4 }' "$work/samples" | median)
        printf '%-22s %14.3f %14.3f %9.0f us\n' "page: $page" "$(echo "$s / $base" | bc -l)" "$(echo "$d / $base" | bc -l)" \
            "$(echo "$base / 1000" | bc -l)"
    done
}

warm_up
if grep -v 'tavo: rules attached:' "$work/errors.log" 2>/dev/null | grep -q 'tavo:'; then
    echo "the extension logged during the workloads (a rule fired?):"
    grep -v 'tavo: rules attached:' "$work/errors.log" | grep 'tavo:' | head -5
fi
measure "fresh"

# A live install of the same rules, rebuilt: the next request of each worker
# attaches them.
attached_before=$(grep -c 'tavo: rules attached:' "$work/errors.log" || true)
sleep 1
build_and_install
sleep 0.2
warm_up
attached_after=$(grep -c 'tavo: rules attached:' "$work/errors.log" || true)
echo
echo "(live install: $((attached_after - attached_before)) reloads logged, 2 expected)"
measure "after a live install"

# ---- the second check: whole php-cli processes, CPU time by /usr/bin/time
calls0=20000
echo
echo "== php-cli, whole processes: extra CPU per call (task clock of $calls0 calls against none, median of $rounds pairs of pairs)"
# run_cli MODE FN N: the process's CPU time (task clock) in ms.
run_cli() {
    if [ "$1" = bare ]; then
        set -- php -n -d extension=curl -d sendmail_path=/bin/true "$site/calls.php" "$2" "$3"
    else
        set -- php -n -d extension=curl -d sendmail_path=/bin/true -d "extension=$ext" \
            -d "tavo.install_root=$work/root-$1" -d "error_log=$work/errors.log" "$site/calls.php" "$2" "$3"
    fi
    perf stat -x, -e task-clock -o "$work/time" "$@" >/dev/null
    awk -F, '$3 == "task-clock" || $3 ~ /^task-clock/ { print $1 }' "$work/time"
}
printf '%-22s %14s %14s\n' "function" "storage" "database"
for fn in $functions; do
    for mode in storage database; do
        : >"$work/cli"
        r=0
        while [ "$r" -lt "$rounds" ]; do
            n=$(calls_of "$fn" "$calls0")
            a=$(run_cli bare "$fn" "$n")
            a0=$(run_cli bare "$fn" 0)
            b=$(run_cli "$mode" "$fn" "$n")
            b0=$(run_cli "$mode" "$fn" 0)
            echo "(($b - $b0) - ($a - $a0)) * 1000000 / $n" | bc -l >>"$work/cli"
            r=$((r + 1))
        done
        eval "cli_$mode=\$(median <\"\$work/cli\")"
    done
    # shellcheck disable=SC2154
    printf '%-22s %+11.0f ns %+11.0f ns\n' "$fn" "$cli_storage" "$cli_database"
done
