#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the desktop names a file with the built MIME file installed (the
# private database of setup.sh beside the system's): `gio info` and
# `xdg-mime query filetype` (as on GNOME, where it asks gio). GEM pictures
# are image/x-gem, by their header whatever their name; other .img files
# stay raw disk images: zeros, a FAT file system, and headers just outside
# the magic's ranges.
#   mime_test.sh WORK ENCODER [CORPUS_DIR]
set -euo pipefail
work="$1" encoder="$2" corpus="${3:-}"
for tool in gio xdg-mime; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
export XDG_DATA_HOME="$work/xdg" XDG_DATA_DIRS=/usr/local/share:/usr/share
files="$work/mime-files"
rm -rf "$files"
mkdir -p "$files"
failed=0
expect() {  # expect TYPE FILE
  local by_gio by_xdg
  by_gio="$(gio info -a standard::content-type "$2" | sed -n 's/^ *standard::content-type: //p')"
  by_xdg="$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$2")"
  if [ "$by_gio" = "$1" ] && [ "$by_xdg" = "$1" ]; then
    echo "ok $(basename "$2"): $1"
  else
    echo "FAIL: $2 is $by_gio (gio), $by_xdg (xdg-mime), not $1" >&2
    failed=1
  fi
}
# header NAME WORD...: a file of these big-endian header words and 64 bytes of coded data.
header() {
  local name="$1" w
  shift
  for w in "$@"; do printf "\\$(printf %03o $((w >> 8)))\\$(printf %03o $((w & 255)))"; done >"$files/$name"
  head -c 64 /dev/zero | tr '\0' '\201' >>"$files/$name"
}

"$encoder" chart "$files/chart.img"
cp "$files/chart.img" "$files/chart.ximg"
cp "$files/chart.img" "$files/chart"
for f in chart.img chart.ximg chart; do expect image/x-gem "$files/$f"; done
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  for f in "$corpus"/*.img "$corpus"/variants/*.img; do expect image/x-gem "$f"; done
else
  echo "the shared corpus is not there: its files left out"
fi

# Header words: version, header length, planes, pattern length, pixel
# width and height, width, height. The edges of every band of the magic.
while read -r type name words; do
  # shellcheck disable=SC2086
  header "$name" $words
  expect "$type" "$files/$name"
done <<'CASES'
image/x-gem                  h8-p1.img      1 8 1 2 85 85 16 16
image/x-gem                  h15-p2.img     1 15 2 2 85 85 16 16
image/x-gem                  h16-p3.img     1 16 3 2 85 85 16 16
image/x-gem                  h1023-p4.img   1 1023 4 2 85 85 16 16
image/x-gem                  h1024-p7.img   1 1024 7 2 85 85 16 16
image/x-gem                  h2047-p8.img   1 2047 8 2 85 85 16 16
image/x-gem                  h2048-p15.img  1 2048 15 2 85 85 16 16
image/x-gem                  h11-p16.img    1 11 16 2 85 85 16 16
image/x-gem                  h11-p31.img    1 11 31 2 85 85 16 16
image/x-gem                  h11-p32.img    1 11 32 2 85 85 16 16
application/x-raw-disk-image h7.img         1 7 1 2 85 85 16 16
application/x-raw-disk-image h2049.img      1 2049 1 2 85 85 16 16
application/x-raw-disk-image p0.img         1 8 0 2 85 85 16 16
application/x-raw-disk-image p33.img        1 8 33 2 85 85 16 16
application/x-raw-disk-image version0.img   0 8 1 2 85 85 16 16
application/x-raw-disk-image version2.img   2 8 1 2 85 85 16 16
CASES

head -c 65536 /dev/zero >"$files/zeros.img"
expect application/x-raw-disk-image "$files/zeros.img"
mkfs="$(PATH="$PATH:/sbin:/usr/sbin" command -v mkfs.vfat || true)"
if [ -n "$mkfs" ]; then
  head -c 1048576 /dev/zero >"$files/fat.img"
  "$mkfs" "$files/fat.img" >/dev/null
  expect application/x-raw-disk-image "$files/fat.img"
else
  echo "FAIL: mkfs.vfat (dosfstools) is not installed" >&2
  failed=1
fi
exit "$failed"
