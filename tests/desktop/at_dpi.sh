#!/bin/sh
# Runs a test command with the Wine prefix's screen scale (LogPixels) at DPI, and sets it back to 96
# afterwards. The test learns the expected scale from KOVREL_EXPECT_DPI.
set -eu
dpi=$1
shift
key='HKCU\Control Panel\Desktop'
"$KOVREL_WINE_RUN" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
trap '"$KOVREL_WINE_RUN" reg add "$key" /v LogPixels /t REG_DWORD /d 96 /f >/dev/null' EXIT
KOVREL_EXPECT_DPI=$dpi "$@"
