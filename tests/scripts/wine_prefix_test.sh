#!/usr/bin/env bash
# Checks scripts/wine-prefix.sh against a fake Wine whose wineboot fails a given number of times and
# whose persistent server, like the real one, outlives the script holding the streams it was given.
# Run by hand: tests/scripts/wine_prefix_test.sh [SCRIPT]   (SCRIPT: another version to check)
# Each case runs the script with its output into a pipe, as a build step does: the pipe must close as
# soon as the script ends.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script=${1:-$root/scripts/wine-prefix.sh}
work=$(mktemp -d)
fakes=$work/bin
mkdir -p "$fakes"
export FAKE_WINE_STATE=$work/state

cat >"$fakes/wineserver" <<'EOF'
#!/usr/bin/env bash
# -p starts a persistent server detached from the caller (setsid) but with its streams, -k ends it,
# -w waits for its end.
pid_file=$FAKE_WINE_STATE/server.pid
alive() { [ -f "$pid_file" ] && kill -0 "$(cat "$pid_file")" 2>/dev/null; }
case "${1:-}" in
  -p) alive && exit 0
      setsid sleep 600 &
      echo $! >"$pid_file" ;;
  -k) alive || { echo "wineserver: no server running" >&2; exit 1; }
      kill "$(cat "$pid_file")" ;;
  -w) while alive; do sleep 0.1; done ;;
esac
EOF

cat >"$fakes/wine" <<'EOF'
#!/usr/bin/env bash
# wineboot fails its first FAKE_WINEBOOT_FAILURES runs, as it does now and then on a fresh prefix.
[ "$*" = "wineboot -i" ] || exit 0
count=$(( $(cat "$FAKE_WINE_STATE/wineboot.count" 2>/dev/null || echo 0) + 1 ))
echo "$count" >"$FAKE_WINE_STATE/wineboot.count"
if [ "$count" -le "$FAKE_WINEBOOT_FAILURES" ]; then
  echo "wine: could not load kernel32.dll, status c0000135" >&2
  exit 1
fi
touch "$WINEPREFIX/system.reg"
EOF
chmod +x "$fakes/wineserver" "$fakes/wine"

failures=0
check() {  # description, condition...
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failures=$((failures + 1)); fi
}

# Runs the script once with wineboot failing $1 times, on a new folder unless $2 is "again"; sets rc,
# pipe_rc (124: the pipe stayed open), output, boots.
run_case() {
  [ "${2:-}" = again ] || rm -rf "$work/wine"
  rm -rf "$FAKE_WINE_STATE"
  mkdir -p "$FAKE_WINE_STATE"
  { FAKE_WINEBOOT_FAILURES=$1 PATH="$fakes:$PATH" "$script" "$work/wine/prefix" 2>&1; echo $? >"$work/rc"; } |
    timeout 20 cat >"$work/out"
  pipe_rc=${PIPESTATUS[1]}
  rc=$(cat "$work/rc" 2>/dev/null || echo none)
  output=$(cat "$work/out")
  boots=$(cat "$FAKE_WINE_STATE/wineboot.count" 2>/dev/null || echo 0)
}

server_left() { [ -f "$FAKE_WINE_STATE/server.pid" ] && kill -0 "$(cat "$FAKE_WINE_STATE/server.pid")" 2>/dev/null; }
no_server_left() { ! server_left; }

# Ends a fake server that the script left running (a failure already counted).
end_left_server() { server_left && kill "$(cat "$FAKE_WINE_STATE/server.pid")"; return 0; }

echo "wineboot fails once:"
run_case 1
check "the output pipe closed when the script ended" [ "$pipe_rc" = 0 ]
check "success (status $rc)" [ "$rc" = 0 ]
check "wineboot ran twice ($boots)" [ "$boots" = 2 ]
check "the prefix is marked ready" [ -f "$work/wine/prefix/.ready" ]
check "Wine's messages went to the log, none to the output" \
  bash -c '[ -z "$1" ] && grep -q "c0000135" "$2" && grep -q "attempt 2" "$2"' _ "$output" "$work/wine/prefix.log"
check "no server left running" no_server_left
end_left_server

echo "wineboot fails every time:"
run_case 99
check "the output pipe closed when the script ended" [ "$pipe_rc" = 0 ]
check "failure (status $rc)" test "$rc" != 0 -a "$rc" != none
check "wineboot ran twice, no more ($boots)" [ "$boots" = 2 ]
check "the prefix is not marked ready" [ ! -f "$work/wine/prefix/.ready" ]
check "the output shows the log" grep -q "c0000135" "$work/out"
check "no server left running" no_server_left
end_left_server

echo "a prefix already marked ready:"
run_case 0
run_case 99 again
check "kept, and wineboot not run ($boots, status $rc)" test "$boots" = 0 -a "$rc" = 0
end_left_server

rm -rf "$work"
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
