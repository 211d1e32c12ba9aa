#!/bin/sh
# Rules replaced while php-fpm serves: a stream of requests runs while
# `make-storage install` puts three new rule sets into the install root one
# after the other. Each set (generation g) blocks only the probe's mark g, so
# a response shows which set judged its request. Checked: no request fails
# and no worker dies of a signal; every request that started at least
# tavo.reload_interval after an install is judged by that install's set (or
# a later one); every response is judged by one set; every detection is one
# JSON line of the event log that a JSON parser reads, with its fields, and
# an argument of quotes, newlines, NUL and bytes that are not UTF-8 stays in
# its field. Then installs are killed at random points under the same
# stream, the workers change to a pattern database and back, and the event
# file is rotated.
#
#   host/php/tests/fpm/live.sh BUILD_DIR   (after host/php/build.sh BUILD_DIR)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tests=$(cd "$here/.." && pwd)
build=$(cd "${1:?usage: live.sh BUILD_DIR}" && pwd)
fpm="$here/fpm.sh"
ext="$build/php-ext/modules/tavo.so"
tool="$build/make-storage"
interval_ms=200

work=$(mktemp -d)
work=$(cd "$work" && pwd -P)
cleanup() {
    [ -d "$work/fpm" ] && "$fpm" stop "$work/fpm"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failures=0
check() {
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        echo "FAIL $1"
        printf '  expected: %s\n  got:      %s\n' "$2" "$3"
        failures=$((failures + 1))
    fi
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Generation g: the suite's rules and one rule that blocks "probe-mark-g".
build_set() {
    g=$1
    src="$work/src-$g"
    mkdir -p "$src"
    cp "$tests/fixtures/rules/"* "$src/"
    cat >>"$src/rules.yaml" <<RULE
  - rule:
      id: $((2000 + g))
      description: probe mark $g
      detection: 'c:R'
      check_buf: 's:probe-mark-$g'
      level: 1
      group_id: 1
      action: BLOCK
RULE
    (cd "$src" && "$tool" mkbin >/dev/null && "$tool" mkdump .rules .rulesdump >/dev/null)
}

root="$work/root"
mkdir -m 0755 "$root" "$work/fpm"
cp "$here/live/"*.php "$work/"
for g in 0 1 2 3; do build_set $g; done
(cd "$work/src-0" && "$tool" install --root "$root" >/dev/null)

events="$work/events.jsonl"
log="$work/php-errors.log"
"$fpm" start "$work/fpm" --children 3 -d "extension=$ext" -d "tavo.install_root=$root" \
    -d "tavo.reload_interval=0.$interval_ms" -d "tavo.event_log=$events" \
    -d "error_log=$log" -d display_errors=0 -d log_errors=1

# Two clients, each a loop of requests; a line per request: the time it was
# sent, then the response on one line.
client() {
    out=$1
    while [ ! -e "$work/stop" ]; do
        t=$(now_ms)
        r=$("$fpm" request "$work/fpm" "$work/probe.php" "" DOCUMENT_ROOT="$work" 2>&1 | tr '\n' ' ') || r="no response $r"
        echo "$t $r" >>"$out"
    done
}
client "$work/responses-a" &
a=$!
client "$work/responses-b" &
b=$!
: >"$work/installs"
for g in 1 2 3; do
    sleep 1
    (cd "$work/src-$g" && "$tool" install --root "$root" >/dev/null)
    echo "$g $(now_ms)" >>"$work/installs"
done
sleep 1
: >"$work/stop"
wait $a $b

cat "$work/responses-a" "$work/responses-b" >"$work/responses"
total=$(wc -l <"$work/responses")
# Every response: status 200 and exactly one mark blocked.
bad=$(grep -c -v -E '^[0-9]+ 200 ([0-3] (ran|blocked) ){4}$' "$work/responses" || true)
check "every request of the stream ($total) got a whole response" 0 "$bad"
mixed=$(awk '{ n = 0; for (i = 3; i <= NF; i += 2) if ($(i + 1) == "blocked") n++; if (n != 1) print }' \
    "$work/responses" | wc -l)
check "each response was judged by one rule set" 0 "$mixed"
# The generation that judged each request, against the last install done
# at least one interval (and a tick of the coarse clock) before it started.
late=$(awk -v slack=$((interval_ms + 20)) '
    NR == FNR { done[$1] = $2; next }
    { judged = -1; for (i = 3; i <= NF; i += 2) if ($(i + 1) == "blocked") judged = $i
      due = 0; for (g = 1; g <= 3; g++) if ($1 >= done[g] + slack) due = g
      if (judged < due) print }' "$work/installs" "$work/responses" | wc -l)
check "every request that started an interval after an install was judged by the new set" 0 "$late"
seen=$(awk '{ for (i = 3; i <= NF; i += 2) if ($(i + 1) == "blocked") print $i }' "$work/responses" | sort -u | tr -d '\n')
check "every set judged some requests" 0123 "$seen"
signals=$(grep -c -i -E 'signal|SIGSEGV|SIGBUS' "$work/fpm/fpm.log" || true)
check "no worker died of a signal" 0 "$signals"

# One JSON line per detection: one per response.
check "one event per detection" "$total" "$(wc -l <"$events" | tr -d ' ')"
fields=$(php -n -r '
    $bad = 0;
    foreach (file($argv[1]) as $line) {
        $e = json_decode($line, true, 8, JSON_THROW_ON_ERROR);
        $want = ["time", "host", "pid", "sapi", "method", "uri", "remote_addr", "script", "function",
                 "rule_id", "rule_description", "recognizer", "kind", "action", "reason", "signature",
                 "arguments", "arguments_cut"];
        if (array_keys($e) !== $want || !preg_match("/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$/", $e["time"])
            || $e["sapi"] !== "fpm-fcgi" || $e["method"] !== "GET" || $e["remote_addr"] !== "127.0.0.1"
            || $e["function"] !== "strrev" || $e["action"] !== "blocked" || $e["reason"] !== "rule action"
            || $e["kind"] !== "common" || $e["arguments"] !== ["probe-mark-" . ($e["rule_id"] - 2000)]) {
            $bad++;
        }
    }
    echo $bad;' "$events")
check "every event parses as JSON with its fields" 0 "$fields"

: >"$events"
check "a hostile argument is blocked" "200
blocked" "$("$fpm" request "$work/fpm" "$work/hostile.php" "g=3" DOCUMENT_ROOT="$work")"
check "and is one event line" 1 "$(wc -l <"$events" | tr -d ' ')"
check "whose argument stays in its field" "probe-mark-3\", \"action\": \"none\"}
{\"forged\": 1|0|\357\277\275\357\277\275 end|blocked|2003" "$(php -n -r '
    $e = json_decode(file_get_contents($argv[1]), true, 8, JSON_THROW_ON_ERROR);
    $a = $e["arguments"][0];
    $nul = strpos($a, "\0");
    echo substr($a, 0, $nul), "|", ord($a[$nul]), "|", addcslashes(substr($a, $nul + 1), "\x80..\xff"), "|",
         $e["action"], "|", $e["rule_id"];' "$events")"

# probe_blocked N [PAUSE]: N probe requests one after the other, the mark
# each one blocked, each followed by "/".
probe_blocked() {
    i=0
    while [ $i -lt "$1" ]; do
        printf '%s/' "$("$fpm" request "$work/fpm" "$work/probe.php" "" DOCUMENT_ROOT="$work" | grep blocked)"
        [ -n "${2:-}" ] && sleep "$2"
        i=$((i + 1))
    done
}

# Installs killed (kill -9) at random points while the stream runs, sets 2
# and 3 by turns (TAVO_LIVE_KILLS of them, 40 by default), then one that
# completes: no request fails, every response is judged by one set, and no
# temporary file is left.
kills=${TAVO_LIVE_KILLS:-40}
rm -f "$work/stop"
client "$work/killed-a" &
a=$!
client "$work/killed-b" &
b=$!
killed=0
left=0
while [ $killed -lt "$kills" ]; do
    (cd "$work/src-$((2 + killed % 2))" && exec "$tool" install --root "$root" >/dev/null 2>&1) &
    pid=$!
    sleep "$(awk -v seed=$killed 'BEGIN { srand(seed); printf "%.4f", rand() * 0.012 }')"
    kill -9 $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    n=$(ls -A "$root" "$root/phptavorin.compiled.rules" 2>/dev/null | grep -c '^\.tmp-' || true)
    left=$((left + n))
    killed=$((killed + 1))
done
(cd "$work/src-3" && "$tool" install --root "$root" >/dev/null)
echo "info the killed installs left $left temporary files in all, each removed by the next install"
sleep 0.5
: >"$work/stop"
wait $a $b
cat "$work/killed-a" "$work/killed-b" >"$work/killed"
bad=$(grep -c -v -E '^[0-9]+ 200 ([0-3] (ran|blocked) ){4}$' "$work/killed" || true)
check "under $kills killed installs, every request ($(wc -l <"$work/killed" | tr -d ' ')) got a whole response" 0 "$bad"
mixed=$(awk '{ n = 0; for (i = 3; i <= NF; i += 2) if ($(i + 1) == "blocked") n++; if (n != 1) print }' \
    "$work/killed" | wc -l)
check "and each was judged by one rule set" 0 "$mixed"
check "the install after them left no temporary file" "" "$(ls -A "$root" "$root/phptavorin.compiled.rules" 2>/dev/null | grep '^\.tmp-' || true)"
check "and the last set judges" "3 blocked/3 blocked/3 blocked/" "$(probe_blocked 3)"

# The pattern database of set 2 (mkpd leaves out the rules it cannot carry),
# then set 3 again, whose install removes the database: the workers change
# form both ways, their hooks following.
(cd "$work/src-2" && "$tool" mkpd --partial >/dev/null 2>&1 && "$tool" install --root "$root" >/dev/null)
sleep 0.5
judged=$(probe_blocked 6)
check "after the pattern database is installed it judges every request" \
    "2 blocked/2 blocked/2 blocked/2 blocked/2 blocked/2 blocked/" "$judged"
(cd "$work/src-3" && "$tool" install --root "$root" >/dev/null)
sleep 0.5
judged=$(probe_blocked 6)
check "and once it is removed the rules storage judges again" \
    "3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/" "$judged"

# A damaged whitelist renamed into place: the workers drop it and each says
# so once, naming it.
: >"$log"
printf '\004\000\000\000\005\000a.ph' >"$root/rules_whitelist.tmp" && chmod 0644 "$root/rules_whitelist.tmp" &&
    mv "$root/rules_whitelist.tmp" "$root/rules_whitelist"
sleep 0.5
judged=$(probe_blocked 9 0.1)
check "a dropped whitelist leaves the rules judging" \
    "3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/" "$judged"
dropped=$(grep -c "tavo: $root/rules_whitelist: whitelist damaged" "$log" || true)
check "each worker that dropped it said so once (1 to 3 lines)" yes \
    "$([ "$dropped" -ge 1 ] && [ "$dropped" -le 3 ] && echo yes || echo "no: $dropped")"
rm -f "$root/rules_whitelist"

# A damaged rules file renamed into place (as a careless hand would): the
# workers keep set 3 and each says so once.
: >"$log"
sleep 1.1   # a whole second newer than the dump, so that the rules file is chosen
printf 'not a rules file' >"$root/.rules.tmp" && chmod 0644 "$root/.rules.tmp" && mv "$root/.rules.tmp" "$root/.rules"
sleep 0.5
judged=$(probe_blocked 9 0.1)
check "rules that fail to attach leave the old ones judging" \
    "3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/3 blocked/" "$judged"
# (Each names the file it refused, whether it keeps set 3 attached or takes
# set 3's older dump in its place.)
failed=$(grep -c "tavo: $root/.rules: rules file refused" "$log" || true)
check "each worker that saw them said so once (1 to 3 lines)" yes "$([ "$failed" -ge 1 ] && [ "$failed" -le 3 ] && echo yes || echo "no: $failed")"

# Rotated away (renamed, as logrotate does): the next event starts a new file.
: >"$events"
"$fpm" request "$work/fpm" "$work/hostile.php" "g=3" DOCUMENT_ROOT="$work" >/dev/null
mv "$events" "$events.1"
for i in 1 2 3 4; do
    "$fpm" request "$work/fpm" "$work/hostile.php" "g=3" DOCUMENT_ROOT="$work" >/dev/null
done
check "after a rotation the events go to a new file" "4 1" \
    "$(wc -l <"$events" | tr -d ' ') $(wc -l <"$events.1" | tr -d ' ')"
check "no worker died of a signal in any phase" 0 "$(grep -c -i -E 'signal|SIGSEGV|SIGBUS' "$work/fpm/fpm.log" || true)"

"$fpm" stop "$work/fpm"
if [ $failures -ne 0 ]; then
    echo "fpm live: $failures failed"
    exit 1
fi
echo "fpm live: every check passed"
