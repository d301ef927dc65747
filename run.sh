#!/usr/bin/env bash
# Installs what is missing, builds into build/ (incrementally) and starts the program in a
# working directory of its own where it keeps telvo.ini, telvo.log and the indicator files.
#   ./run.sh          simulated sensors first, then the program, in demo/
#   ./run.sh --server also a simulated measurement server (needs root for port 502), searched first
#   ./run.sh --real   the program alone in station/, for the sensors attached to this machine
#   ./run.sh --mqtt   also a local MQTT broker the demo publishes to; mosquitto_sub prints it
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)

real=0
server=0
mqtt=0
for arg in "$@"; do
  case "$arg" in
    --real) real=1 ;;
    --server) server=1 ;;
    --mqtt) mqtt=1 ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

if [ "$real" -eq 1 ] && [ "$mqtt" -eq 1 ]; then
  echo "run.sh: --mqtt goes with the demo; for a station set the broker in the options dialog, tab \"Сеть\"" >&2
  exit 2
fi

bash scripts/setup.sh
bash scripts/build.sh

# The real station never sees the demo's settings: its extra_ports name the simulators' ptys,
# which on another day may be other users' terminals.
workdir=demo
if [ "$real" -eq 1 ]; then workdir=station; fi
mkdir -p "$workdir"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; on a headless machine use: xvfb-run -a ./run.sh" >&2
fi

sim_pids=()
simout=
mqtt_saved=
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$mqtt_saved" ]; then
    python3 "$here/scripts/demoini.py" "$here/demo/telvo.ini" --restore "$mqtt_saved" || true
  fi
  [ -z "$simout" ] || rm -rf "$simout"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$real" -eq 0 ]; then
  # ---- simulators ------------------------------------------------------------------------
  # Start the device simulators of sim/ here, in the background, before the program:
  # append each one's pid to sim_pids (they are stopped when the program ends) and list
  # their pty paths under "extra_ports" in demo/telvo.ini so that the search finds them.
  simout=$(mktemp -d)
  # start_sim NAME ARGS...: runs build/sim/NAME, waits for its READY line. Its stdin is the
  # FIFO $simout/NAME.in (opened read-write, so it never sees an end), for commands such as
  # pulling a sensor out while the program runs.
  start_sim() {
    local name=$1; shift
    local out="$simout/$name.out"
    mkfifo "$simout/$name.in"
    build/sim/"$name" "$@" >"$out" 2>&1 <>"$simout/$name.in" &
    sim_pids+=("$!")
    for _ in $(seq 100); do
      grep -q '^READY' "$out" && return 0
      kill -0 "$!" 2>/dev/null || break
      sleep 0.1
    done
    echo "run.sh: $name did not start:" >&2
    cat "$out" >&2
    return 1
  }
  # Two converter sensors (the second in precision mode) and an indicator-head module whose
  # button is pressed every 4 s; an RS-485 sensor at slave address 17 on a line of its own.
  # Each is reached through a link of its own in $simout, the same path when it is pulled
  # out and plugged back, as udev gives /dev/serial/by-id links.
  start_sim devicesim \
    --converter "serial=4101,name=Станина,date=04.08.2021,motion=sine:20:0.2,link=$simout/sensor-4101" \
    --converter "serial=4102,precision=2,name=Шпиндель,date=12.11.2020,motion=sine:2.5:0.1,link=$simout/sensor-4102" \
    --head "serial=21005,motion=steps:1.5/2.5/-0.8:3000,press=4000,link=$simout/sensor-21005"
  start_sim rs485sim --slave 'address=17,serial=5501,name=Линия 485,date=15.03.2021' \
    --link "$simout/line-485"
  ports=$(awk '/^DEVICE /{print $3}' "$simout/devicesim.out" "$simout/rs485sim.out" | paste -sd, - | sed 's/,/, /g')
  modbus_tcp=
  if [ "$server" -eq 1 ]; then
    # The program always looks for servers on port 502, which only root may open.
    if [ "$(id -u)" -eq 0 ]; then
      if start_sim measserversim --address 127.0.0.1 --sensors 3; then
        modbus_tcp=true
      else
        echo "run.sh: no measurement server (is 127.0.0.1:502 in use?); going on without it" >&2
      fi
    else
      echo "run.sh: the measurement server simulator needs port 502, which only root can open;" >&2
      echo "        run 'sudo ./run.sh --server' to have it. Going on without it." >&2
    fi
  fi
  mqtt_port=
  if [ "$mqtt" -eq 1 ]; then
    # A broker of the demo's own on a free port, and a subscriber that prints what arrives.
    mqtt_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqtt_port" \
      >"$simout/mosquitto.conf"
    if [ "$(id -u)" -eq 0 ]; then echo "user root" >>"$simout/mosquitto.conf"; fi
    mosquitto -c "$simout/mosquitto.conf" >"$simout/mosquitto.out" 2>&1 </dev/null &
    sim_pids+=("$!")
    for _ in $(seq 50); do
      mosquitto_pub -p "$mqtt_port" -t probe -n 2>/dev/null && break
      sleep 0.1
    done
    mosquitto_sub -p "$mqtt_port" -v -t 'telvo/#' </dev/null &
    sim_pids+=("$!")
  fi
  # Only these keys of demo/telvo.ini change; the rest of the operator's settings stay.
  python3 scripts/demoini.py demo/telvo.ini "extra_ports=$ports" en_rs_485=true \
    ${modbus_tcp:+en_modbus_tcp=$modbus_tcp}
  if [ -n "$mqtt_port" ]; then
    # The broker lasts for this run only, and so do its settings: they are put back as they
    # were when the program has ended, or a later demo would wait for a broker that is gone.
    mqtt_saved="$simout/mqtt-settings.json"
    python3 scripts/demoini.py demo/telvo.ini --save "$mqtt_saved" mqtt_enable=true \
      mqtt_host=127.0.0.1 "mqtt_port=$mqtt_port" mqtt_tls=false station=demo
  fi
  echo "run.sh: simulated sensors on $ports${modbus_tcp:+, measurement server on 127.0.0.1:502}"
  echo "run.sh: to pull a sensor out for 5 s: echo 'fault N unplug:5000' > $simout/devicesim.in" \
       "(N: 0 = 4101, 1 = 4102, 2 = 21005); the RS-485 line: echo remove (later plug)" \
       "> $simout/rs485sim.in${modbus_tcp:+; the server: echo stop (later start) > $simout/measserversim.in}"
  if [ -n "$mqtt_port" ]; then
    echo "run.sh: MQTT broker on 127.0.0.1:$mqtt_port; what the station publishes is printed here"
  fi
  # ---- end of simulators -----------------------------------------------------------------
fi

cd "$workdir"
status=0
../build/telvo || status=$?
exit "$status"
