#!/usr/bin/env bash
# Pictures of an indicator's process view for review: the program against the indicator-head
# simulator under a virtual X display, 25 presses of the head's button at known readings
# (limits +-2 um), then each panel at 374 x 480 and everything at 1280 x 1000; last a press
# far out, and the rule it breaks under the pointer.
#   docs/review/make-spc-shots.sh [build-dir]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/shots.sh" <<'INNER'
set -euo pipefail
build=$1
coproc SIM { exec "$build/sim/devicesim" --head serial=21077,motion=fixed:0 --stdin-quit; }
exec 3>&"${SIM[1]}"
paths=()
while read -r kind a b <&"${SIM[0]}"; do
  [ "$kind" = READY ] && break
  [ "$kind" = DEVICE ] && paths+=("$b")
done
cat > telvo.ini <<INI
[General]
system_ports=false
extra_ports=${paths[0]}
indicators=0
width=360
height=520
x=900
y=0
INI
cat > indicator0.ini <<INI
[General]
x=0
y=0
width=374
height=480
formula_name=Вал
detect1=21077
dopusk=true
highlimit=2
lowlimit=-2
auto_save_enable=false
INI
"$build/telvo" & pid=$!
win=""
for _ in $(seq 1 60); do
  win=$(xdotool search --name " : 1$" 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.5
done
[ -n "$win" ] || { echo "no indicator window" >&2; exit 1; }
sleep 4
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.8; }
# Off the controls, so that no hover highlight shows.
rest() { xdotool mousemove --window "$win" 200 330; }
shot() { rest; sleep 1.5; import -window "$win" "$1"; }
# Menu, the statistics page, the process view's box, back to the measurement screen.
click 37 458; click 343 456; click 152 65; click 30 456
for v in 0.3 -0.5 1.1 0.8 -0.2 0.0 0.6 1.4 -1.0 0.4 0.9 -0.3 0.2 1.2 -0.7 0.5 0.1 -0.4 \
         1.0 0.7 -0.1 0.3 1.6 -0.6 0.2; do
  echo "value 0 $v" >&3; sleep 0.5
  echo "press 0" >&3; sleep 0.7
done
shot spc-figures.png
click 140 24; shot spc-histogram.png
click 233 24; shot spc-imr.png
click 160 180; sleep 1.5; import -window "$win" spc-imr-tip.png
click 327 24; shot spc-list.png
click 300 72; shot spc-delete-confirm.png
xdotool key --window "$win" Escape; sleep 0.5
xdotool windowsize "$win" 1280 1000; sleep 2
shot spc-1280x1000.png
# One more press far out: beyond the control limit (rule 1) and the tolerance.
xdotool windowsize "$win" 374 480; sleep 2
echo "value 0 4.0" >&3; sleep 0.5
echo "press 0" >&3; sleep 1
click 233 24; click 300 150; sleep 1.5; import -window "$win" spc-imr-rule.png
kill -TERM $pid; wait $pid || true
echo quit >&3
INNER
cd "$work"
xvfb-run -a -s "-screen 0 1600x1100x24" bash "$work/shots.sh" "$build"
mkdir -p "$src/docs/review"
cp "$work"/spc-*.png "$src/docs/review/"
echo "pictures in docs/review: $(cd "$work" && ls spc-*.png | tr '\n' ' ')"
