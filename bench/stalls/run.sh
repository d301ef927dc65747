#!/usr/bin/env bash
# GUI stalls of an indicator window restoring and auto-saving a big run, each size in a fresh
# process and working directory.
#   run.sh [-b build-dir] [rows ...]   (default: 100000 1000000)
set -euo pipefail
BUILD="$(cd "$(dirname "$0")/../.." && pwd)/build"
if [ "${1:-}" = "-b" ]; then BUILD=$2; shift 2; fi
BIN="$BUILD/bench/bench_stalls"
[ -x "$BIN" ] || { echo "build the target bench_stalls first ($BIN)"; exit 1; }
export QT_QUICK_CONTROLS_STYLE=Material
for rows in "${@:-100000 1000000}"; do
  for n in $rows; do
    echo "== $n rows"
    "$BIN" "$n"
  done
done
