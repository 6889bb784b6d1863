#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Files the thumbnailer refuses: exit 1, the message, and neither OUTPUT nor
# a temporary beside it. A 4 GiB + 1 sparse file whose header says 64 x 64 is
# refused before any of it is read (no read or mapping of it under strace);
# a FIFO is refused without waiting for a writer.
#   thumbnailer_refusals_test.sh THUMBNAILER WORK
set -euo pipefail
program="$1" work="$2/refusals"
rm -rf "$work"
mkdir -p "$work/out"
# A GEM header: version 1, 8 words, 1 plane, pattern 2, 85 x 85 um, 64 x 64.
printf '\0\1\0\10\0\1\0\2\0\125\0\125\0\100\0\100' >"$work/big.img"
truncate -s 4294967297 "$work/big.img" 2>/dev/null && [ "$(stat -c %s "$work/big.img")" = 4294967297 ] &&
  [ "$(stat -c %b "$work/big.img")" -lt 1024 ] || { echo "skipped: no sparse file can be made in $work"; exit 77; }
# Longer than any GEM header, and no GEM header.
for _ in 1 2 3 4 5 6 7 8; do echo 'not a picture, only words about one'; done >"$work/text.img"
mkfifo "$work/fifo.img"
mkdir "$work/dir.img"
# name | input | exit status | message
cases="big    | $work/big.img     | 1 | 4294967297 bytes: a file of 4 GiB (4294967296 bytes) or more cannot be read
missing| $work/missing.img | 1 | missing.img: cannot open: No such file or directory
text   | $work/text.img    | 1 | text.img: header length 29728 words is not that of a GEM IMG file
fifo   | $work/fifo.img    | 1 | fifo.img: not a regular file
dir    | $work/dir.img     | 1 | dir.img: cannot read: Is a directory"
while IFS='|' read -r name input status message; do
  name="${name// /}" input="$(echo $input)" status="${status// /}" message="${message# }"
  out="$work/out/$name.png"
  set +e
  timeout 20 "$program" -s 128 "$input" "$out" 2>"$work/$name.err"
  got=$?
  set -e
  grep -q "^gem-thumbnailer: $work/" "$work/$name.err" && grep -qF "$message" "$work/$name.err" &&
    [ "$got" = "$status" ] ||
    { echo "FAIL: $name: exit $got, not $status, or no '$message':" >&2; cat "$work/$name.err" >&2; exit 1; }
  [ -z "$(ls -A "$work/out")" ] || { echo "FAIL: $name left $(ls -A "$work/out")" >&2; exit 1; }
  echo "ok $name: exit $got, $(head -n1 "$work/$name.err")"
done <<<"$cases"
# A size that is no number of pixels is a usage error.
for size in 0 x 12x 99999; do
  set +e
  "$program" -s "$size" "$work/text.img" "$work/out/usage.png" 2>/dev/null
  got=$?
  set -e
  [ "$got" = 2 ] && [ ! -e "$work/out/usage.png" ] || { echo "FAIL: size '$size': exit $got, not 2" >&2; exit 1; }
done
echo "ok sizes that are no number of pixels: exit 2"

# Nothing of the large file read: each read, pread or mapping with the file's
# descriptor names it (-y).
if ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
  echo "skipped: strace cannot trace here"
  exit 77
fi
set +e
strace -f -y -qq -e trace=read,pread64,readv,preadv,preadv2,mmap -o "$work/big.trace" \
  "$program" -s 128 "$work/big.img" "$work/out/big.png" 2>/dev/null
got=$?
set -e
[ "$got" = 1 ] || { echo "FAIL: the large file under strace: exit $got" >&2; exit 1; }
if grep -F "<$work/big.img>" "$work/big.trace" >&2; then
  echo "FAIL: the thumbnailer read the large file before refusing it" >&2
  exit 1
fi
grep -q 'read(' "$work/big.trace" || { echo "FAIL: strace saw no reads at all" >&2; exit 1; }
echo "ok the large file was refused with none of it read"
