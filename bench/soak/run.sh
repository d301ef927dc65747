#!/bin/sh
# Soak benchmark: the real program, 8 simulated sensors and 8 indicators for a whole run.
# Usage: bench/soak/run.sh [minutes, default 30]   (TELVO_BUILD_DIR: build tree, default build)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TELVO_BUILD_DIR:-$root/build}
exec /usr/bin/python3 "$root/bench/soak/soak.py" --build "$build" --minutes "${1:-30}"
