#!/usr/bin/env bash
# Installs the Debian 12 packages that Kovrel needs. Only what is missing is installed, so running it
# again is cheap. `--test` adds what the test suites need (sanitizer toolchain, Xvfb, Chromium, Wine,
# ...); `--windows` adds the MinGW-w64 cross compiler, Wine, and the source entries that
# `apt-get source openssl` needs for the static OpenSSL of the Windows build; `--bench` adds what the
# benchmark needs (Python, and Node.js with npm unless a Node.js is already on the PATH).
set -euo pipefail

runtime=(
  build-essential cmake ninja-build pkg-config ccache
  libboost1.81-dev libssl-dev openssl libfmt-dev libspdlog-dev libicu-dev
  tk-dev libayatana-appindicator3-dev libgtk-3-dev libcairo2-dev xdg-utils dpkg-dev
)
testing=(
  libgtest-dev libgmock-dev python3 clang libclang-rt-14-dev
  xvfb dbus-daemon xdotool x11-utils imagemagick chromium chromium-driver python3-selenium
  fonts-dejavu-core testssl.sh lintian libhamlib-utils
)
windows=(
  g++-mingw-w64-x86-64-posix dpkg-dev perl googletest
  wine wine64 xvfb nsis zip
)

want=("${runtime[@]}")
with_windows=0
for arg in "$@"; do
  case "$arg" in
    --test) want+=("${testing[@]}" "${windows[@]}"); with_windows=1 ;;
    --windows) want+=("${windows[@]}"); with_windows=1 ;;
    --bench) want+=(python3 libhamlib-utils); command -v npm >/dev/null || want+=(nodejs npm) ;;
    *) echo "usage: $0 [--test] [--windows] [--bench]" >&2; exit 2 ;;
  esac
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
need_update=0

# `apt-get source` reads deb-src entries; add them beside each deb entry of the system's sources.
if [ "$with_windows" -eq 1 ] && ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    grep -q '^Types:.*\bdeb\b' "$f" || continue
    "${sudo[@]}" sed -i -E 's/^Types: *deb$/Types: deb deb-src/' "$f"
  done
  if [ -f /etc/apt/sources.list ]; then
    "${sudo[@]}" sed -i -E 'p; s/^deb (.*)/deb-src \1/; t; d' /etc/apt/sources.list 2>/dev/null || true
  fi
  need_update=1
fi

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  need_update=1
fi
[ "$need_update" -eq 1 ] && "${sudo[@]}" apt-get update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
