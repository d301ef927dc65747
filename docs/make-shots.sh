#!/usr/bin/env bash
# Renews the help pages' pictures of the main window and an indicator from the program
# itself, running against the device simulator under a virtual X display.
#   docs/make-shots.sh [build-dir]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

coproc SIM { exec "$build/sim/devicesim" \
  --converter serial=41721,name=Вал,motion=sine:12:0.2 \
  --converter serial=41802,name=Втулка,precision=2,motion=fixed:-3.5 \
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
indicators=0
width=360
height=520
x=0
y=0
INI
cat > "$work/indicator0.ini" <<INI
[General]
x=380
y=0
width=400
height=520
formula_name=Вал
detect1=41721
INI
cd "$work"
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  "'"$build"'/telvo" & pid=$!
  sleep 14
  import -window "$(xdotool search --name "v.21.8.4" | head -1)" main.png
  import -window "$(xdotool search --name " : 1$" | head -1)" indicator.png
  # The options dialog from the main window's "A" button, on its third tab ("Сеть").
  xdotool mousemove --window "$(xdotool search --name "v.21.8.4" | head -1)" 342 43 click 1
  sleep 2
  d=$(xdotool search --name "^Настройки" | head -1)
  xdotool key --window "$d" ctrl+Tab; sleep 0.3; xdotool key --window "$d" ctrl+Tab; sleep 1
  import -window "$d" network-tab.png
  kill -TERM $pid; wait $pid || true'
cp main.png indicator.png network-tab.png "$src/docs/help/"
echo "pictures renewed in docs/help"
