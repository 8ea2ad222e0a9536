#!/usr/bin/env bash
# Sets up, builds and runs every test suite: the normal build (unit, end-to-end, dialog, browser),
# then the unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded parts
# under ThreadSanitizer, then a minute of fuzzing for each target, then the Debian package (installed,
# run and removed), then the Windows build (MinGW-w64) with its unit tests under Wine.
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
echo "==> fuzzing the JSON reader, the binary decoder, the field conversions, the handler and the rigctld reply reader"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target json_fuzz decode_fuzz fields_fuzz handler_fuzz rigctld_fuzz
# A minute each from the seeds in tests/fuzz/corpus; what a run adds goes to build/fuzz/corpus, and
# its progress lines to a file. A finding shows the end of that file and fails the run.
run_fuzz() {
  local target=$1 dict=()
  case $target in
    decode) ;;
    rigctld) dict=(-dict=tests/fuzz/rigctld.dict) ;;
    *) dict=(-dict=tests/fuzz/protocol.dict) ;;
  esac
  mkdir -p "build/fuzz/corpus/$target"
  "build/fuzz/tests/fuzz/${target}_fuzz" "${dict[@]}" -max_total_time=60 -rss_limit_mb=4096 \
    -artifact_prefix=build/fuzz/ "build/fuzz/corpus/$target" "tests/fuzz/corpus/$target" \
    >"build/fuzz/${target}_fuzz.log" 2>&1
}
# Two targets at a time, one per core.
fuzz_failed=()
for pair in "json decode" "fields handler" "rigctld"; do
  read -r first second <<<"$pair"
  run_fuzz "$first" & first_pid=$!
  [[ -z $second ]] || { run_fuzz "$second" & second_pid=$!; }
  wait "$first_pid" || fuzz_failed+=("$first")
  [[ -z $second ]] || wait "$second_pid" || fuzz_failed+=("$second")
done
for target in "${fuzz_failed[@]}"; do
  echo "==> ${target}_fuzz failed:"
  tail -n 40 "build/fuzz/${target}_fuzz.log"
done
((${#fuzz_failed[@]} == 0)) || exit 1

echo "==> all tests"
with_display ctest --preset ci

# The package is made from the ci tree (optimised, stripped when packaged) rather than from a
# separate release build; the test installs it on this machine and removes it again.
echo "==> Debian package: lintian, install, a wss client, removal"
scripts/package-deb.sh build/ci
(cd tests/packaging && KOVREL_DEB="$PWD/../../build/ci/kovrel_3.0.0_$(dpkg --print-architecture).deb" \
  PYTHONDONTWRITEBYTECODE=1 python3 -m unittest -v deb_test)

echo "==> Windows build and its tests under Wine"
# Each step has a time limit, so that a Wine process that never ends fails the run instead of holding
# it for ever. A cold build (OpenSSL, the Wine prefix, then everything) takes several minutes on two
# cores, the tests several minutes: both limits leave ample room. `timeout` runs in a process group of
# its own, which the terminal's interrupt misses: the step runs in the background, and an interrupt is
# passed on to it.
windows_step() {
  local limit=$1 status=0
  shift
  timeout -k 30 "$limit" "$@" &
  local pid=$!
  trap 'kill -TERM "$pid" 2>/dev/null' INT
  while :; do
    status=0
    wait "$pid" || status=$?
    kill -0 "$pid" 2>/dev/null || break
  done
  trap - INT
  ((status != 124)) || echo "==> stopped after $limit: $*" >&2
  return "$status"
}
export -f with_display
cmake --preset windows >/dev/null
windows_step 60m cmake --build --preset windows
# Every Windows test runs; the JSON differential test skips itself there, as its python3 reference is
# a program of the build machine, and so does the TLS test of the real openssl tool, which Windows lacks.
windows_step 30m bash -c 'with_display "$@"' - ctest --preset windows
