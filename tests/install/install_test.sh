#!/usr/bin/env bash
# Installs the terminal into a temporary prefix (or builds the Debian packages) and checks what came out.
# Usage: install_test.sh InstallsIntoAPrefixAndStartsFromItsDesktopEntry | PackagesCarryTheirFilesAndDependencies
set -euo pipefail
part="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_file() { [ -f "$1" ] || fail "missing $1"; }

terminal_files=(
  bin/vemlodesk share/applications/vemlodesk.desktop share/metainfo/org.vemlodesk.Vemlodesk.metainfo.xml
  share/icons/hicolor/scalable/apps/vemlodesk.svg share/vemlodesk/installed
)
for s in 16 22 24 32 48 64 128 256; do terminal_files+=("share/icons/hicolor/${s}x${s}/apps/vemlodesk.png"); done
exchange_files=(bin/vemlo-exchange bin/vemlo-localcrypto bin/vemlo-idcard bin/vemlo-testpki)

case "$part" in
InstallsIntoAPrefixAndStartsFromItsDesktopEntry)
  prefix="$work/usr"
  "$CMAKE_COMMAND" --install "$BUILD_DIR" --prefix "$prefix" --component terminal >/dev/null
  for f in "${terminal_files[@]}"; do expect_file "$prefix/$f"; done
  for f in "${exchange_files[@]}"; do [ ! -e "$prefix/$f" ] || fail "$f belongs to the exchange component"; done
  for s in 16 48 256; do
    size="$(file -b "$prefix/share/icons/hicolor/${s}x${s}/apps/vemlodesk.png" | sed -n 's/.* \([0-9]*\) x \([0-9]*\).*/\1x\2/p')"
    [ "$size" = "${s}x${s}" ] || fail "icon ${s}x${s} is $size"
  done

  desktop="$prefix/share/applications/vemlodesk.desktop"
  if [ -n "$DESKTOP_FILE_VALIDATE" ]; then
    "$DESKTOP_FILE_VALIDATE" "$desktop" || fail "desktop-file-validate refused the desktop entry"
  else
    echo "desktop-file-validate not installed: entry not validated"
  fi
  if [ -n "$APPSTREAMCLI" ]; then
    "$APPSTREAMCLI" validate --no-net "$prefix/share/metainfo/org.vemlodesk.Vemlodesk.metainfo.xml" >"$work/as.out" 2>&1 ||
      { cat "$work/as.out" >&2; fail "appstreamcli refused the metainfo"; }
  else
    echo "appstreamcli not installed: metainfo not validated"
  fi
  grep -qx 'Icon=vemlodesk' "$desktop" || fail "the entry names another icon"
  grep -q '<launchable type="desktop-id">vemlodesk.desktop</launchable>' \
    "$prefix/share/metainfo/org.vemlodesk.Vemlodesk.metainfo.xml" || fail "the metainfo launches another entry"

  # Start the program as the desktop does: the entry's Exec, found on the PATH of the prefix. It shows its
  # first window and ends (the first-window probe); nothing is written inside the prefix meanwhile.
  exec_line="$(sed -n 's/^Exec=//p' "$desktop" | head -n 1)"
  program="${exec_line%% *}"
  touch "$work/before"
  sleep 1
  home="$work/home"
  mkdir -p "$home"
  out="$(cd "$home" && env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
         XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen \
         VEMLO_FIRST_WINDOW_PROBE=1 timeout 60 "$program" 2>"$work/program.err" || true)"
  [ "$out" = "first-window" ] || { cat "$work/program.err" >&2; fail "the program did not show its first window: '$out'"; }
  written="$(find "$prefix" -newer "$work/before" -print)"
  [ -z "$written" ] || fail "the program wrote inside the prefix: $written"
  [ -d "$home/.config/VESK/vemlodesk" ] || fail "the per-user settings folder was not made under the user's home"
  ;;
PackagesCarryTheirFilesAndDependencies)
  if [ -z "$DPKG_DEB" ]; then
    echo "dpkg-deb not installed: packages not checked"
    exit 0
  fi
  (cd "$BUILD_DIR" && "$CPACK_COMMAND" -G DEB -B "$work/pkg" >"$work/cpack.out" 2>&1) ||
    { cat "$work/cpack.out" >&2; fail "cpack failed"; exit 1; }
  terminal_deb="$(ls "$work"/pkg/vemlodesk_*.deb)"
  exchange_deb="$(ls "$work"/pkg/vemlodesk-exchange_*.deb)"
  # Listed whole first: a reader that stops early would break the listing's pipe.
  terminal_list="$("$DPKG_DEB" -c "$terminal_deb")"
  exchange_list="$("$DPKG_DEB" -c "$exchange_deb")"
  holds() { grep -q " \./usr/$2\$" <<<"$1"; }
  for f in "${terminal_files[@]}"; do
    holds "$terminal_list" "$f" || fail "the terminal package lacks /usr/$f"
  done
  for f in "${exchange_files[@]}"; do
    holds "$exchange_list" "$f" || fail "the exchange package lacks /usr/$f"
    ! holds "$terminal_list" "$f" || fail "the terminal package holds /usr/$f"
  done
  ! holds "$exchange_list" bin/vemlodesk || fail "the exchange package holds the terminal"
  depends="$("$DPKG_DEB" -f "$terminal_deb" Depends)"
  echo "terminal depends: $depends"
  for dep in libqt6widgets6 libcurl4 libarchive13 qt6-translations-l10n; do
    grep -q "\b$dep\b" <<<"$depends" || fail "the terminal package does not depend on $dep"
  done
  exchange_depends="$("$DPKG_DEB" -f "$exchange_deb" Depends)"
  echo "exchange depends: $exchange_depends"
  grep -q '\blibsqlite3-0\b' <<<"$exchange_depends" || fail "the exchange package does not depend on libsqlite3-0"
  [ "$("$DPKG_DEB" -f "$terminal_deb" Version)" = "1.0.0.1" ] || fail "the terminal package's version"
  ;;
*)
  echo "unknown part $part" >&2
  exit 2
  ;;
esac
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "ok"
