#!/usr/bin/env bash
# Sets up, builds and runs every test suite: the normal build (unit, end-to-end, dialog, browser),
# then the unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded parts
# under ThreadSanitizer, then a minute of fuzzing, then the Windows build (MinGW-w64) with its unit
# tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test

# The dialog and tray tests need a display and a session bus; every suite gets its own.
with_display() { dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; }

for preset in ci asan tsan; do
  echo "==> build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

echo "==> tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 with_display ctest --preset asan
echo "==> tests under ThreadSanitizer"
TSAN_OPTIONS=second_deadlock_stack=1 with_display ctest --preset tsan
echo "==> fuzzing the JSON codec"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target json_fuzz
# Its progress lines go to a file; a finding shows the end of it and fails the run.
build/fuzz/tests/fuzz/json_fuzz -max_total_time=60 -rss_limit_mb=4096 >build/fuzz/json_fuzz.log 2>&1 ||
  { tail -n 40 build/fuzz/json_fuzz.log; exit 1; }

echo "==> all tests"
with_display ctest --preset ci

echo "==> Windows build and its tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows
# Every Windows test runs; the JSON differential test skips itself there, as its python3 reference is
# a program of the build machine, and so does the TLS test of the real openssl tool, which Windows lacks.
with_display ctest --preset windows
