#!/usr/bin/env bash
# Installs the build and test dependencies from Debian's packages (only what is missing),
# then configures and builds the project. Safe to run again; runs as root or through sudo.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEMLO_BUILD_DIR:-$here/build}"

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n qtkeychain-qt6-dev
  libcurl4-openssl-dev libpugixml-dev libssl-dev openssl libsqlite3-dev libcpp-httplib-dev libmicrohttpd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gnome-keyring dbus dbus-x11 python3 python3-xlrd libreoffice-calc-nogui poppler-utils fonts-liberation2 squid apache2-utils
  xvfb x11-apps imagemagick xdg-utils xdotool
  libarchive-dev desktop-file-utils appstream librsvg2-bin dpkg-dev
  python3-zeep python3-suds  # third-party SOAP clients: the interop tests and scripts/soap_client.py
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Only options asked for are passed, so the demo after a CI-style test run reuses the same build.
options=()
[ -n "${VEMLO_WERROR:-}" ] && options+=(-DVEMLO_WERROR="$VEMLO_WERROR")
[ -n "${CMAKE_BUILD_TYPE:-}" ] && options+=(-DCMAKE_BUILD_TYPE="$CMAKE_BUILD_TYPE")
cmake -S "$here" -B "$build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
