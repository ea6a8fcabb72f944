#!/usr/bin/env bash
# Builds everything, then starts the stand-in exchange on a free loopback port and the terminal against it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEMLO_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"

exchange="$build/exchange/vemlo-exchange"
terminal="$build/startup/vemlodesk"
if [ ! -x "$exchange" ]; then
  echo "demo: the stand-in exchange is not built yet; nothing to run against."
  exit 0
fi
exec "$here/scripts/run-demo.sh" "$exchange" "$terminal"
