#!/usr/bin/env bash
# Installs what is missing, builds into build/ (incrementally) and starts the program in demo/,
# a working directory of its own where it keeps telvo.ini and telvo.log.
#   ./run.sh          simulated sensors first, then the program
#   ./run.sh --real   the program alone, for the sensors attached to this machine
set -euo pipefail
cd "$(dirname "$0")"

real=0
for arg in "$@"; do
  case "$arg" in
    --real) real=1 ;;
    -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh
bash scripts/build.sh

mkdir -p demo
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; on a headless machine use: xvfb-run -a ./run.sh" >&2
fi

sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

if [ "$real" -eq 0 ]; then
  # ---- simulators ------------------------------------------------------------------------
  # Start the device simulators of sim/ here, in the background, before the program:
  # append each one's pid to sim_pids (they are stopped when the program ends) and list
  # their pty paths under "extra_ports" in demo/telvo.ini so that the search finds them.
  :
  # ---- end of simulators -----------------------------------------------------------------
fi

cd demo
status=0
../build/telvo || status=$?
exit "$status"
