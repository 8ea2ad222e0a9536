#!/usr/bin/env bash
# Sets up the cross compiler and builds the Windows program: one static kovrel.exe, no DLL beside it,
# in build/windows-release/bin, with beside it the setup (kovrel-3.0.0-setup.exe) and a zip of the
# bare exe (kovrel-3.0.0.zip). The first build also builds OpenSSL for it (a few minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
cmake --preset windows-release >/dev/null
cmake --build --preset windows-release --target kovrel kovrel_setup
for file in kovrel.exe kovrel-3.0.0-setup.exe kovrel-3.0.0.zip; do
  echo "built: build/windows-release/bin/$file"
done
