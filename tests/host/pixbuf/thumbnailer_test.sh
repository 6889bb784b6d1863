#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The thumbnailer entry's command, as a file manager runs it (size 128), on
# each GEM file given: a PNG whose longer side is 128 pixels and whose
# shorter side keeps the picture's proportions in square pixels; and the
# first of them cut short, which still gives one, with a warning.
#   thumbnailer_test.sh THUMBNAILER_FILE WORK IMG...
set -euo pipefail
entry="$1" work="$2"
shift 2
exec_line="$(sed -n 's/^Exec=//p' "$entry")"
[ "$exec_line" = "/usr/bin/gdk-pixbuf-thumbnailer -s %s %u %o" ] || { echo "FAIL: Exec=$exec_line" >&2; exit 1; }
grep -qx 'MimeType=image/x-gem;' "$entry" || { echo "FAIL: the entry is not for image/x-gem" >&2; exit 1; }
[ -x /usr/bin/gdk-pixbuf-thumbnailer ] || { echo "skipped: gdk-pixbuf-thumbnailer is not installed"; exit 77; }
word() { od -An -tu1 -j "$2" -N 4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }'; }
for img in "$@"; do
  [ -f "$img" ] || { echo "skipped: no $img"; continue; }
  out="$work/$(basename "$img").png"
  rm -f "$out"
  # The Exec line's words, its fields filled in as a file manager does.
  read -ra words <<<"$exec_line"
  cmd=()
  for w in "${words[@]}"; do
    case "$w" in
      %s) cmd+=(128) ;;
      %u) cmd+=("file://$(realpath "$img")") ;;
      %o) cmd+=("$out") ;;
      *) cmd+=("$w") ;;
    esac
  done
  "${cmd[@]}"
  [ "$(od -An -tx1 -N 8 "$out" | tr -d ' ')" = 89504e470d0a1a0a ] || { echo "FAIL: $out is no PNG" >&2; exit 1; }
  w="$(word "$out" 16)" h="$(word "$out" 20)"
  # The picture's size from its GEM header (words at bytes 12 and 14), in
  # square pixels (the pixel sizes at bytes 8 and 10): the axis of the larger
  # size has round(n x larger / smaller) pixels.
  hword() { od -An -tu1 -j "$2" -N 2 "$1" | awk '{ print $1 * 256 + $2 }'; }
  gw="$(hword "$img" 12)" gh="$(hword "$img" 14)" uw="$(hword "$img" 8)" uh="$(hword "$img" 10)"
  if [ "$uw" -gt 0 ] && [ "$uh" -gt 0 ]; then
    if [ "$uw" -gt "$uh" ]; then gw=$(( (2 * gw * uw + uh) / (2 * uh) )); fi
    if [ "$uh" -gt "$uw" ]; then gh=$(( (2 * gh * uh + uw) / (2 * uw) )); fi
  fi
  if [ "$gw" -ge "$gh" ]; then long="$w" short="$h" want=$(( (gh * 128 + gw / 2) / gw ))
  else long="$h" short="$w" want=$(( (gw * 128 + gh / 2) / gh )); fi
  if [ "$long" -ne 128 ] || [ $(( short - want )) -gt 1 ] || [ $(( want - short )) -gt 1 ]; then
    echo "FAIL: $img ($gw x $gh) made a $w x $h thumbnail" >&2
    exit 1
  fi
  echo "ok $img: $gw x $gh, thumbnail $w x $h"
done
# A file that ends early still gives a thumbnail, with the reader's warning.
head -c 3000 "$1" > "$work/cut.img"
rm -f "$work/cut.png"
/usr/bin/gdk-pixbuf-thumbnailer -s 128 "file://$work/cut.img" "$work/cut.png" 2> "$work/cut.err" ||
  { echo "FAIL: no thumbnail of a file that ends early" >&2; cat "$work/cut.err" >&2; exit 1; }
[ -s "$work/cut.png" ] && grep -q 'the file ends before its last line (in line ' "$work/cut.err" ||
  { echo "FAIL: a file that ends early: no thumbnail or no warning" >&2; cat "$work/cut.err" >&2; exit 1; }
echo "ok a file that ends early: a thumbnail and the warning"
