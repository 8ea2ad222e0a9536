#!/usr/bin/env bash
# Installs the Debian 12 packages that Kovrel needs. Only what is missing is installed, so running it
# again is cheap. `--test` adds what the test suites need (sanitizer toolchain, Xvfb, Chromium, ...).
set -euo pipefail

runtime=(
  build-essential cmake ninja-build pkg-config ccache
  libboost1.81-dev libssl-dev openssl libfmt-dev libspdlog-dev libicu-dev
  tk-dev libayatana-appindicator3-dev libgtk-3-dev libcairo2-dev xdg-utils
)
testing=(
  libgtest-dev libgmock-dev python3 clang libclang-rt-14-dev
  xvfb dbus-daemon xdotool x11-utils imagemagick chromium chromium-driver python3-selenium
  fonts-dejavu-core
)

want=("${runtime[@]}")
for arg in "$@"; do
  case "$arg" in
    --test) want+=("${testing[@]}") ;;
    *) echo "usage: $0 [--test]" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
