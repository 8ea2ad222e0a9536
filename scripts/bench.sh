#!/usr/bin/env bash
# Builds the release program with the benchmark tools, installs the Node peer's one dependency, and
# runs the performance comparison (docs/performance.md). Options go to bench/run.py (--help).
# Kovrel listens on its fixed port: nothing else may use it during the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
cmake --preset release >/dev/null
cmake --build --preset release --target kovrel kovrel_bench kovrel_tls_echo -- -j2
if [[ ! -d bench/peer/node_modules/ws ]]; then
  (cd bench/peer && npm ci --no-audit --no-fund --silent)
fi
# A descriptor per client connection, for every process of the run.
ulimit -n "$(ulimit -Hn)"
exec python3 bench/run.py "$@"
