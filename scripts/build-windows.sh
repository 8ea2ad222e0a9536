#!/usr/bin/env bash
# Sets up the cross compiler and builds the Windows program: one static kovrel.exe, no DLL beside it,
# in build/windows-release/bin. The first build also builds OpenSSL for it (a few minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
cmake --preset windows-release >/dev/null
cmake --build --preset windows-release
echo "built: build/windows-release/bin/kovrel.exe"
