#!/bin/sh
# Installs what is missing, builds, and runs the main job on the example rule
# sources in a scratch copy: compile them into .rules (verified against the
# sources), turn that into a mapped dump, test the dump, write the per-script
# rule files, and show the result.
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
