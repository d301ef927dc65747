#!/usr/bin/env bash
# Indicator benchmark: real indicator windows on fake sensors, software backend and OpenGL (Mesa
# llvmpipe) under Xvfb, each view in a fresh process; then a long run that samples the resident
# memory.
#   run.sh [-b build-dir] [-s seconds-per-case] [-l long-run-seconds] [-q qml-dir] [-S]
#   -q loads the scene files from a folder (to compare variants without a rebuild)
#   -S also runs the bare scenes driven at 20 Hz (the older figures)
set -euo pipefail
BUILD="$(cd "$(dirname "$0")/../.." && pwd)/build"
CASE=20
LONG=600
SCENE=0
QML=()
while getopts "b:s:l:q:S" o; do
  case $o in
    b) BUILD=$OPTARG ;;
    s) CASE=$OPTARG ;;
    l) LONG=$OPTARG ;;
    q) QML=(--qml-dir "$(cd "$OPTARG" && pwd)") ;;
    S) SCENE=1 ;;
    *) echo "usage: $0 [-b build-dir] [-s seconds-per-case] [-l long-run-seconds] [-q qml-dir] [-S]"
       exit 2 ;;
  esac
done
BIN="$BUILD/bench/bench_indicator"
[ -x "$BIN" ] || { echo "build the target bench_indicator first ($BIN)"; exit 1; }
export QT_QUICK_CONTROLS_STYLE=Material
GLX=(-s "-screen 0 1280x1024x24 +extension GLX")

for view in dial digits; do
  echo "== software backend, $view"
  QT_QUICK_BACKEND=software xvfb-run -a "$BIN" "${QML[@]}" --views $view --seconds "$CASE"
done
for view in dial digits; do
  echo "== software backend, $view, reading still but for 0.1 um noise"
  QT_QUICK_BACKEND=software xvfb-run -a "$BIN" "${QML[@]}" --views $view --windows 4 \
    --seconds "$CASE" --reading noise
done
echo "== software backend, constant reading (idle floor)"
QT_QUICK_BACKEND=software xvfb-run -a "$BIN" "${QML[@]}" --views dial --windows 4 \
  --seconds "$CASE" --reading still
for view in dial digits; do
  echo "== OpenGL (llvmpipe), $view"
  env -u QT_QUICK_BACKEND LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a "${GLX[@]}" \
    "$BIN" "${QML[@]}" --views $view --seconds "$CASE"
done
if [ "$SCENE" = 1 ]; then
  echo "== software backend, bare scenes"
  QT_QUICK_BACKEND=software xvfb-run -a "$BIN" "${QML[@]}" --scene --seconds "$CASE"
fi
if [ "$LONG" -gt 0 ]; then
  echo "== long run: software backend, 4 dials, ${LONG} s"
  QT_QUICK_BACKEND=software xvfb-run -a "$BIN" "${QML[@]}" --long "$LONG" --warmup 5
fi
