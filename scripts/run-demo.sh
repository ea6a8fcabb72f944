#!/usr/bin/env bash
# Starts the stand-in exchange on a free loopback port with a freshly seeded store, points the terminal's
# path loader at it through the program settings file, prints the demo logins and runs the terminal.
# The stand-in stops when the terminal exits (or on Ctrl-C when there is no terminal yet).
# Usage: run-demo.sh <vemlo-exchange> [<terminal>]; extra stand-in options in VEMLO_EXCHANGE_ARGS.
set -euo pipefail
exchange="${1:?usage: run-demo.sh <vemlo-exchange> [<terminal>]}"
terminal="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
demo="${VEMLO_DEMO_DIR:-$here/demo-run}"
mkdir -p "$demo"
db="$demo/exchange.db"
rm -f "$db" "$db-wal" "$db-shm"
out="$demo/exchange.out"
err="$demo/exchange.log"

# shellcheck disable=SC2086  # VEMLO_EXCHANGE_ARGS is a list of options
"$exchange" --port 0 --db "$db" --print-logins ${VEMLO_EXCHANGE_ARGS:-} >"$out" 2>"$err" &
pid=$!
stop_exchange() {
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}
trap stop_exchange EXIT
trap 'exit 130' INT TERM

port=""
for _ in $(seq 1 150); do
  port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$out" | head -n 1)"
  [ -n "$port" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "demo: the stand-in exchange did not start:" >&2
    cat "$err" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "demo: the stand-in exchange did not report its port in time" >&2
  exit 1
fi

echo "Stand-in exchange on http://127.0.0.1:$port (store: $db, log: $err)"
grep -v '^listening on ' "$out" || true

# The terminal reads the program settings file named after itself, next to the executable.
if [ -n "$terminal" ] && [ -d "$(dirname "$terminal")" ]; then
  ini="$(dirname "$terminal")/$(basename "$terminal" .exe).ini"
  cat >"$ini" <<INI
[PathLoader]
PathLoaderURLType=2
PathLoaderURL=http://127.0.0.1:$port/scripts/PathLoaderSrv.dll
MenuID=VESK
AllowSetProxy=1
INI
  echo "Settings written to $ini"
fi

if [ -n "$terminal" ] && [ -x "$terminal" ]; then
  "$terminal" || echo "demo: the terminal ended with status $?"
else
  echo "demo: the terminal is not built yet; the stand-in exchange keeps running until Ctrl-C."
  wait "$pid" || true
fi
