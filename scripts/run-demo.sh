#!/usr/bin/env bash
# Starts the stand-in exchange on a free loopback port with a freshly seeded store, points the terminal's
# path loader at it through the program settings file, prints the demo logins and runs the terminal.
# The living market is on (--market): the seeded participants trade while the trader watches; it never
# trades as the logins the README suggests trying by hand (petrov, lukashevich, kovalev).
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

# Signature logins: a demo CA and the trader petrov's certificate (key folder, crypto service, identity
# card), made afresh for every run; the stand-in trusts that CA and binds the certificates to petrov.
tools="$(dirname "$exchange")/localsign"
pki="$demo/pki"
sign_args=()
helpers=()
if [ -x "$tools/vemlo-testpki" ]; then
  rm -rf "$pki"
  if "$tools/vemlo-testpki" --out "$pki" --trader "Петров Сергей Александрович" \
       --firm "ООО «СтройМеталлТорг»" >"$demo/pki.out"; then
    sign_args=(--trusted-ca "$pki/ca.pem" --bind-certificate "petrov=$pki/trader.pem"
               --bind-certificate "petrov=$pki/card/cert.pem")
    export VEMLO_KEY_FOLDER="$pki/keys"
    # The trader's local services on the ports the terminal looks for.
    "$tools/vemlo-localcrypto" --port 49018 --p12 "$pki/crypto/trader.p12" >"$demo/localcrypto.log" 2>&1 &
    helpers+=($!)
    "$tools/vemlo-idcard" --port 8084 --cert "$pki/card/cert.pem" --key "$pki/card/key.pem" \
      >"$demo/idcard.log" 2>&1 &
    helpers+=($!)
  fi
fi

# shellcheck disable=SC2086  # VEMLO_EXCHANGE_ARGS is a list of options
"$exchange" --port 0 --db "$db" --print-logins --market --market-spare petrov,lukashevich,kovalev "${sign_args[@]}" ${VEMLO_EXCHANGE_ARGS:-} >"$out" 2>"$err" &
pid=$!
stop_exchange() {
  for p in "$pid" "${helpers[@]}"; do
    if kill -0 "$p" 2>/dev/null; then
      kill "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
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
if [ ${#sign_args[@]} -gt 0 ]; then
  echo "Signature logins (as petrov): the certificate in $VEMLO_KEY_FOLDER ($(sed -n 's/^key-folder key password: /key password /p' "$demo/pki.out"), asked for at login),"
  echo "  the crypto-service certificate ($(sed -n 's/^crypto-service key password: /key password /p' "$demo/pki.out")),"
  echo "  or the identity card (local card service on port 8084)."
fi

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
