#!/usr/bin/env bash
# Builds OpenSSL 3 as static libraries for the MinGW-w64 cross compiler, from Debian's source package.
# Usage: build-openssl-mingw.sh WORK_DIR PREFIX
# The result (PREFIX/include, PREFIX/lib/libssl.a, PREFIX/lib/libcrypto.a) is built once: a second run
# with the stamp present does nothing. The build runs niced on at most two jobs.
set -euo pipefail
work=$1
prefix=$2
stamp="$prefix/.built"
[ -f "$stamp" ] && exit 0

mkdir -p "$work"
cd "$work"
src=$(find . -maxdepth 1 -type d -name 'openssl-3*' | sort -V | tail -n1)
if [ -z "$src" ]; then
  # The newest source version listed can be missing from a mirror; fall back to the older ones.
  if ! apt-get source -qq openssl >/dev/null 2>&1; then
    fetched=0
    for version in $(apt-cache showsrc openssl | sed -n 's/^Version: //p' | sort -V -r); do
      rm -rf ./openssl-3* ./openssl_*
      if apt-get source -qq "openssl=$version" >/dev/null 2>&1; then
        fetched=1
        break
      fi
    done
    if [ "$fetched" -eq 0 ]; then
      echo "cannot fetch the openssl source package (is there a deb-src entry? run scripts/setup.sh --windows)" >&2
      exit 1
    fi
  fi
  src=$(find . -maxdepth 1 -type d -name 'openssl-3*' | sort -V | tail -n1)
fi
cd "$src"

log="$work/build.log"
: >"$log"
# Runs a step with its output in the log; on failure the log's end is shown.
quiet() { "$@" >>"$log" 2>&1 || { tail -n 30 "$log" >&2; exit 1; }; }

# CC is prefixed by Configure: this picks x86_64-w64-mingw32-gcc-posix, the compiler of the C++ build.
quiet env CC=gcc-posix nice perl Configure mingw64 no-shared no-tests \
  --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" --libdir=lib
quiet nice make -j2 build_libs
quiet nice make install_dev
touch "$stamp"
