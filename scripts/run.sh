#!/usr/bin/env bash
# Sets up, builds and runs Kovrel (arguments are passed on, e.g. --select).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kovrel
exec build/release/bin/kovrel "$@"
