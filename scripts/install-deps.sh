#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# only those that are missing, without questions.  groff, man, desktop-file-
# utils, dpkg-dev, file and lintian check the manual pages, the desktop entry
# and the Debian packages that CPack makes; openssl makes the certificates of
# the MQTT bridge's TLS test.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev libgl-dev libsdl2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libzmq3-dev
  nlohmann-json3-dev
  groff-base man-db desktop-file-utils
  dpkg-dev file lintian
  libmodbus-dev libmosquitto-dev mosquitto mosquitto-clients mbpoll openssl
  sigrok-cli gtkwave python3
  libyaml-cpp-dev
  # The fonts the simulator's windows are drawn with in the scenarios'
  # reference pictures (the LCD's fixed font is Noto Sans Mono when present).
  fonts-dejavu-core fonts-noto-mono
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
