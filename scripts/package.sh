#!/usr/bin/env bash
# Builds the Debian package from build/ (after scripts/build.sh): build/telvo_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/../build"
cpack -G DEB >/dev/null
ls -1 "$PWD"/telvo_*.deb
