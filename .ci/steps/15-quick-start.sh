#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's quick start, verbatim, on a machine with only the build
# package group: GoogleTest, Google Benchmark, gdk-pixbuf and the fuzz tools are hidden
# in a mount namespace of this step's own (empty folders and /dev/null bound
# over their CMake packages, headers, sources and libraries). The commands
# are read from the README, so the two cannot drift apart.
set -euo pipefail
cd "$(dirname "$0")/../.."
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git clone -q "$PWD" "$work/main"
# The quick start's block: its indented lines up to the first blank line.
awk '/^## Quick start/ { on = 1; next } on && /^    / { sub(/^    /, ""); sub(/ +#.*$/, ""); print; got = 1; next } on && got { exit }' README.md >"$work/quick-start.txt"
echo "quick start:"; sed 's/^/  /' "$work/quick-start.txt"
grep -q '^cmake --preset release' "$work/quick-start.txt" || { echo "FAIL: no quick start in the README" >&2; exit 1; }
multiarch="$(gcc -print-multiarch)"
export QF_HIDE="/usr/lib/$multiarch/cmake/GTest /usr/lib/$multiarch/cmake/benchmark
  /usr/include/gtest /usr/include/gmock /usr/include/benchmark /usr/src/googletest /usr/src/gtest
  /usr/lib/$multiarch/pkgconfig/gdk-pixbuf-2.0.pc /usr/include/gdk-pixbuf-2.0
  $(ls -d /usr/lib/llvm-*/lib/clang 2>/dev/null | tr '\n' ' ')
  $(ls /usr/lib/"$multiarch"/lib{gtest,gmock,benchmark}* 2>/dev/null | tr '\n' ' ')
  $(command -v clang clang++ 2>/dev/null | tr '\n' ' ')"
cd "$work/main"
unshare -m bash -euo pipefail -c '
  mount --make-rprivate /
  empty="$(mktemp -d)"
  for path in $QF_HIDE; do
    if [ -d "$path" ]; then mount --bind "$empty" "$path"
    elif [ -e "$path" ]; then mount --bind /dev/null "$path"; fi
  done
  [ ! -e /usr/include/gtest/gtest.h ] || { echo "FAIL: GoogleTest is still visible" >&2; exit 1; }
  ran_qfimg=0
  while read -r line; do
    case "$line" in
      apt-get\ *)
        # What a bare Debian needs first; here they are installed already.
        eval "${line//apt-get /apt-get -o DPkg::Lock::Timeout=600 }" ;;
      *qfimg\ convert\ my.img\ my.png)
        build/release/bin/qf_gemenc chart my.img
        eval "$line"; ran_qfimg=1 ;;
      *) eval "$line" ;;
    esac
  done <"$1"
  [ "$ran_qfimg" = 1 ] || { echo "FAIL: the quick start converts no file" >&2; exit 1; }
  head -c 8 my.png | od -An -tx1 | grep -q "89 50 4e 47 0d 0a 1a 0a" || { echo "FAIL: my.png is no PNG" >&2; exit 1; }
  grep -q "^QF_BUILD_TESTS:STRING=AUTO" build/release/CMakeCache.txt
  if ls build/release/bin | grep -q "_tests$"; then echo "FAIL: tests were built without GoogleTest" >&2; exit 1; fi
  grep -q "^QF_BUILD_PIXBUF_LOADER:STRING=AUTO" build/release/CMakeCache.txt
  if [ -e build/release/bin/libpixbufloader-gem.so ]; then echo "FAIL: the loader was built without gdk-pixbuf" >&2; exit 1; fi
  echo "quick start: my.png written ($(stat -c %s my.png) bytes) with the build group alone"
' quick-start "$work/quick-start.txt"
