#!/usr/bin/env bash
# The figures of the lighter-windows work, for one or two builds side by side (same flags):
# indicator windows in-process (CPU, frames, wake-ups, memory after the menu tour), the whole
# program with 8 simulated sensors (CPU over the sensors' floor, memory, GUI wake-ups), and
# the exports at 1e6 points.
#   compare.sh [-s seconds] [-r repeats] [-p] BUILD [BUILD...]
#   -p skips the whole-program runs (they take about 4 minutes per case and build)
set -euo pipefail
SECONDS_CASE=30
REPEATS=3
PROGRAM=1
while getopts "s:r:p" o; do
  case $o in
    s) SECONDS_CASE=$OPTARG ;;
    r) REPEATS=$OPTARG ;;
    p) PROGRAM=0 ;;
    *) echo "usage: $0 [-s seconds] [-r repeats] [-p] BUILD [BUILD...]"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-s seconds] [-r repeats] [-p] BUILD [BUILD...]"; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
export QT_QUICK_CONTROLS_STYLE=Material

for build in "$@"; do
  build=$(cd "$build" && pwd)
  B="$build/bench"
  echo "################ $build"
  for view in dial digits; do
    echo "== indicator windows, $view, reading moving (results every 50 ms), menu toured"
    QT_QUICK_BACKEND=software xvfb-run -a "$B/bench_indicator" --views $view --windows 1,8 \
      --seconds "$SECONDS_CASE" --menu
    echo "== indicator windows, $view, constant reading"
    QT_QUICK_BACKEND=software xvfb-run -a "$B/bench_indicator" --views $view --windows 1 \
      --seconds "$SECONDS_CASE" --reading still
  done
  echo "== exports"
  (cd /tmp && "$B/bench_saving")
  (cd /tmp && "$B/bench_chart")
  if [ "$PROGRAM" = 1 ]; then
    echo "== whole program"
    python3 "$HERE/program/run.py" --build "$build" --repeats "$REPEATS"
    echo "== whole program, digits view"
    python3 "$HERE/program/run.py" --build "$build" --repeats "$REPEATS" --view digits
  fi
done
