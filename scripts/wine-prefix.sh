#!/usr/bin/env bash
# Creates a fresh Wine prefix for running the Windows tests: WINE_PREFIX/.ready marks it done.
# Usage: wine-prefix.sh WINE_PREFIX
set -euo pipefail
export WINEPREFIX=$1
export WINEDEBUG=-all
# No Mono and no Gecko: nothing in the tests needs them, and their installers would prompt.
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# The server must be up, and persistent, before wineboot; it is restarted once the prefix exists,
# since COM across processes can hang in a prefix whose first server is still the one that built it.
wineserver -p
timeout 300 wine wineboot -i
wineserver -k || true
wineserver -w
touch "$WINEPREFIX/.ready"
