#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need; quick when all are present.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config git
  qtbase5-dev qtdeclarative5-dev qtquickcontrols2-5-dev libqt5serialport5-dev
  libqt5serialbus5-dev qtmultimedia5-dev libqt5svg5-dev qttools5-dev-tools
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
  qml-module-qtquick-templates2 qml-module-qtquick-layouts qml-module-qtqml-models2
  qml-module-qtmultimedia qml-module-qtquick-shapes qml-module-qtgraphicaleffects
  libqt5multimedia5-plugins gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libqt5sql5-sqlite sqlite3
  libxlsxwriter-dev zlib1g-dev libmodbus-dev
  python3-pymodbus python3-serial python3-serial-asyncio python3-openpyxl python3-numpy python3-scipy
  socat xvfb xauth xdotool imagemagick poppler-utils
  clang libclang-rt-14-dev
  fonts-dejavu-core dbus
  qttranslations5-l10n
  lintian desktop-file-utils iproute2
  mosquitto mosquitto-clients libmosquitto-dev python3-paho-mqtt python3-psycopg2 postgresql openssl
)

missing=()
# npm fetches the crash-dump library; a node from elsewhere may already bring it
command -v npm >/dev/null 2>&1 || PKGS+=(npm)
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
