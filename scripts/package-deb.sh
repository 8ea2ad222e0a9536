#!/usr/bin/env bash
# Builds the Debian package from the release build: build/release/kovrel_3.0.0_<arch>.deb.
#   scripts/package-deb.sh              sets up, builds the release preset, packages it
#   scripts/package-deb.sh BUILD_DIR    packages an already built tree (its kovrel is stripped here)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target kovrel kovrel_icons
  build=build/release
else
  build=$1
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
work="$build/deb"
root="$work/debian/kovrel"
rm -rf "$work"
mkdir -p "$root"
# Files and folders as a package has them, whatever the umask of the build.
umask 022
DESTDIR="$PWD/$root" cmake --install "$build" --prefix /usr --strip >/dev/null

doc="$root/usr/share/doc/kovrel"
gzip -9n "$root/usr/share/man/man1/kovrel.1"
gzip -9n <packaging/debian/changelog >"$doc/changelog.gz"

# dpkg-shlibdeps reads the package's name from debian/control and finds the package's root by its
# DEBIAN folder.
mkdir -p "$root/DEBIAN"
printf 'Source: kovrel\n\nPackage: kovrel\nArchitecture: any\n' >"$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O -edebian/kovrel/usr/bin/kovrel | sed -n 's/^shlibs:Depends=//p')

cat >"$root/DEBIAN/control" <<CONTROL
Package: kovrel
Version: $version
Architecture: $arch
Maintainer: Kovrel developers <packages@kovrel.example>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends, openssl
Recommends: libayatana-appindicator3-1, xdg-utils
Section: hamradio
Priority: optional
Homepage: https://kovrel.example
Description: bridge between a web application and your amateur-radio transceiver
 Kovrel runs a secure WebSocket server on wss://127.0.0.1:5395 with a
 self-signed certificate that it makes itself. The web pages that it knows
 read the transceiver's status and tune it, set or cancel split and set
 VFO B; every 2 seconds the status is sent to every connected page.
 .
 Without a rig-control server Kovrel runs against a simulated transceiver.
 A dialog picks the transceiver model, a tray icon opens the web
 application, and Kovrel starts again when you log in.
CONTROL
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"

deb="$build/kovrel_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "built: $deb"
