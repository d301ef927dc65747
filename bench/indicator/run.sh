#!/usr/bin/env bash
# Indicator scene benchmark: software backend and OpenGL (Mesa llvmpipe under Xvfb), then a
# long run that samples the resident memory.
#   run.sh [-b build-dir] [-s seconds-per-case] [-l long-run-seconds]
set -euo pipefail
BUILD="$(cd "$(dirname "$0")/../.." && pwd)/build"
CASE=20
LONG=600
while getopts "b:s:l:" o; do
  case $o in
    b) BUILD=$OPTARG ;;
    s) CASE=$OPTARG ;;
    l) LONG=$OPTARG ;;
    *) echo "usage: $0 [-b build-dir] [-s seconds-per-case] [-l long-run-seconds]"; exit 2 ;;
  esac
done
BIN="$BUILD/bench/bench_indicator"
[ -x "$BIN" ] || { echo "build the target bench_indicator first ($BIN)"; exit 1; }
export QT_QUICK_CONTROLS_STYLE=Material

echo "== software backend"
QT_QUICK_BACKEND=software xvfb-run -a "$BIN" --seconds "$CASE"
echo "== software backend, constant value (idle floor)"
QT_QUICK_BACKEND=software xvfb-run -a "$BIN" --seconds "$CASE" --windows 4 --still
echo "== OpenGL (llvmpipe)"
env -u QT_QUICK_BACKEND LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" \
  "$BIN" --seconds "$CASE"
if [ "$LONG" -gt 0 ]; then
  echo "== long run: software backend, 4 dials, ${LONG} s"
  QT_QUICK_BACKEND=software xvfb-run -a "$BIN" --windows 4 --views dial --seconds "$LONG" \
    --warmup 5 --sample 30
fi
