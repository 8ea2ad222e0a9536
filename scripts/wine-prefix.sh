#!/usr/bin/env bash
# Creates a fresh Wine prefix for running the Windows tests: WINE_PREFIX/.ready marks it done, and a
# prefix already marked is kept.
# Usage: wine-prefix.sh WINE_PREFIX
# Wine's server and programs write to WINE_PREFIX.log, never to this script's streams: the server
# outlives the script, and one holding the build's output pipe would keep the build waiting for ever.
# wineboot fails now and then on a fresh prefix ("could not load kernel32.dll"), so a failed creation
# is tried once more with a fresh server; a second failure ends the script with the log shown.
set -euo pipefail
export WINEPREFIX=$1
export WINEDEBUG=-all
# No Mono and no Gecko: nothing in the tests needs them, and their installers would prompt.
export WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/.ready" ] && exit 0
log="$WINEPREFIX.log"
mkdir -p "$(dirname "$WINEPREFIX")"
: >"$log"

# Ends the prefix's server (and with it every Wine process of the prefix), if one runs.
end_server() {
  [ -d "$WINEPREFIX" ] || return 0
  wineserver -k || true
  timeout 60 wineserver -w || true
}

create() {
  end_server
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # The server must be up, and persistent, before wineboot; it is restarted once the prefix exists,
  # since COM across processes can hang in a prefix whose first server is still the one that built it.
  wineserver -p || return 1
  timeout -k 10 300 wine wineboot -i || return 1
  wineserver -k || true
  timeout 60 wineserver -w || return 1
}

for attempt in 1 2; do
  echo "==> creating the prefix, attempt $attempt" >>"$log"
  if create </dev/null >>"$log" 2>&1; then
    touch "$WINEPREFIX/.ready"
    exit 0
  fi
  end_server </dev/null >>"$log" 2>&1
done
echo "Creating the Wine prefix $WINEPREFIX failed twice; its log ($log):" >&2
cat "$log" >&2
exit 1
