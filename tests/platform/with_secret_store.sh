#!/bin/sh
# Runs a command inside a private D-Bus session whose secret service is a fresh, unlocked gnome-keyring
# in a temporary home, so the user's own keyring is never touched.
set -u
exec dbus-run-session -- sh -c '
  home=$(mktemp -d)
  export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
         XDG_RUNTIME_DIR="$home/run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
  rc=$?
  rm -rf "$home"
  exit $rc
' sh "$@"
