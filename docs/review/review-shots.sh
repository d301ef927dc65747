#!/usr/bin/env bash
# Pictures of the main window and the indicator windows at their default sizes (320 × 480 and
# 374 × 480) and at 1280 × 1000, taken from the program itself against the device simulator
# under a virtual X display, for reviewing the layout by eye.
#   docs/review/review-shots.sh PREFIX [build-dir]    writes docs/review/PREFIX-*.png
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${1:?prefix of the picture names, e.g. after}
build=$(cd "${2:-$src/build}" && pwd)
out="$src/docs/review"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# Fixed readings: -7.5 mkm is -0.0002953 inch, the longest text the dial has to show.
coproc SIM { exec "$build/sim/devicesim" \
  --converter serial=41721,name=Вал,motion=fixed:-7.5 \
  --converter serial=41802,name=Втулка,motion=fixed:-10.6 \
  --head serial=21077,motion=sine:40:0.1 --stdin-quit; }
paths=()
while read -r kind a b <&"${SIM[0]}"; do
  [ "$kind" = READY ] && break
  [ "$kind" = DEVICE ] && paths+=("$b")
done
ports=$(IFS=,; echo "${paths[*]}" | sed 's/,/, /g')
cat > "$work/telvo.ini" <<INI
[General]
system_ports=false
extra_ports=$ports
indicators=0, 1, 2
width=320
height=480
x=0
y=0
INI
# 0: inches with seven decimals; 1: micrometres; 2: the sorting view.
cat > "$work/indicator0.ini" <<INI
[General]
x=340
y=0
width=374
height=480
detect1=41721
transGauge=2
accuracy=7
accur_division=0
INI
cat > "$work/indicator1.ini" <<INI
[General]
x=730
y=0
width=374
height=480
detect1=41802
INI
cat > "$work/indicator2.ini" <<INI
[General]
x=340
y=520
width=374
height=480
detect1=41802
scf=true
groupsf=4
INI

export prefix out build
cd "$work"
unshare -i xvfb-run -a -s "-screen 0 1400x1100x24" bash -c '
  set -e
  export QT_QUICK_BACKEND=software
  "$build/telvo" & pid=$!
  sleep 10
  win() { xdotool search --name "$1" | head -1; }
  # Without a window manager a covered part of a window is grabbed black: raise it first.
  shot() { xdotool windowraise "$1"; sleep 0.8; import -window "$1" "$out/$prefix-$2.png"; }
  # click W X% Y%: a click at a place given in percent of the window size
  click() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove --window "$1" $(($2 * WIDTH / 100)) $(($3 * HEIGHT / 100)) click 1
  }
  tab() { click "$1" $((100 * (2 * $2 + 1) / 12)) 96; }
  main=$(win "v.21.8.4"); i0=$(win " : 1$"); i1=$(win " : 2$"); i2=$(win " : 3$")
  shot "$main" main
  shot "$i0" dial-inch
  shot "$i1" dial-mkm
  shot "$i2" sorting-view
  # Data on the micrometre indicator: the confirmation is caught while it fades.
  click "$i1" 90 95; import -window "$i1" "$out/$prefix-recorded.png"
  click "$i0" 10 95; shot "$i0" page-formula
  click "$i0" 47 17; shot "$i0" popup-sensors; xdotool key Escape
  tab "$i0" 2; shot "$i0" page-tolerance
  click "$i0" 80 44; shot "$i0" popup-sound; xdotool key Escape
  tab "$i0" 3; shot "$i0" page-display
  tab "$i0" 4; shot "$i0" page-sorting
  tab "$i0" 5; shot "$i0" page-statistics
  tab "$i0" 0
  xdotool windowsize "$main" 1280 1000; shot "$main" main-1280x1000
  xdotool windowsize "$i0" 1280 1000 windowmove "$i0" 0 0; shot "$i0" dial-inch-1280x1000
  click "$i0" 10 96; tab "$i0" 3; shot "$i0" page-display-1280x1000
  tab "$i0" 0
  kill -TERM $pid; wait $pid || true'
echo "pictures in docs/review/$prefix-*.png"
