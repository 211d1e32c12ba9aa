#!/bin/sh
# Installs what is missing, builds, and runs the main job on the example rule
# sources in a scratch copy: compile them into .rules (verified against the
# sources), turn that into a mapped dump, test the dump, write the per-script
# rule files, show the result, and replay the example traces through the
# runtime.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
./scripts/install-deps.sh
JOBS=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS" --target make-storage

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavo-examples.XXXXXX")
cp -R examples/. "$WORK/"
cd "$WORK"
TOOL="$ROOT/build/make-storage"

echo "== make-storage mkbin (in $WORK)"
"$TOOL" mkbin
echo "== make-storage mkdump .rules .rulesdump"
"$TOOL" mkdump .rules .rulesdump
echo "== make-storage test .rulesdump"
"$TOOL" test .rulesdump
echo "== make-storage mksbins rules.yaml (per-script rule files)"
"$TOOL" mksbins rules.yaml
echo "== produced files"
ls -l .rules .rulesdump autorules.slist autorules.*.srule
echo "== .rules header (format, size, checksum, relocation count)"
od -A d -t x1 -N 21 .rules
echo "== make-storage show .rules (its summary; the listing goes on with every record)"
"$TOOL" show .rules | sed -n '1,16p'
# The example traces: attacks the rules must catch, everyday calls that must
# stay quiet. A failed expectation ends this script with status 1.
echo "== make-storage replay attacks.trace.yaml"
"$TOOL" replay attacks.trace.yaml
echo "== make-storage replay --explain benign.trace.yaml"
"$TOOL" replay --explain benign.trace.yaml
