#!/bin/sh
# Plant benchmark: many simulated stations through one broker into one collector.
# Usage: bench/plant/run.sh [--stations 50] [--rate 100] [--seconds 60]
#        (TELVO_BUILD_DIR: build tree, default build; as root it runs in a network namespace)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
export TELVO_BUILD_DIR=${TELVO_BUILD_DIR:-$root/build} TELVO_SOURCE_DIR=$root
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n -- sh -c 'ip link set lo up && exec /usr/bin/python3 "$0" "$@"' \
    "$root/bench/plant/bench_plant.py" "$@"
fi
exec /usr/bin/python3 "$root/bench/plant/bench_plant.py" "$@"
