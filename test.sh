#!/usr/bin/env bash
# Sets up, builds and runs every test headless; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
bash scripts/build.sh
# build/telvo_<version>_amd64.deb; the package test builds and checks its own copy
bash scripts/package.sh
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
cd build
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
  ctest -j"$jobs" --output-on-failure --timeout 600 "$@"
