#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The thumbnailer entry's command, as a file manager runs it (size 128), and
# gdk-pixbuf's own thumbnailer through the loader (other desktops call it),
# on each GEM file given: a PNG whose longer side is 128 pixels and whose
# shorter side keeps the picture's proportions in square pixels; a picture
# smaller than the size asked keeps its own; and the first file cut short,
# which still gives one, with a warning.
#   thumbnailer_test.sh THUMBNAILER_FILE BIN_DIR WORK IMG...
set -euo pipefail
entry="$1" bin="$2" work="$3"
shift 3
exec_line="$(sed -n 's/^Exec=//p' "$entry")"
[ "$exec_line" = "gem-thumbnailer -s %s %i %o" ] || { echo "FAIL: Exec=$exec_line" >&2; exit 1; }
grep -qx 'TryExec=gem-thumbnailer' "$entry" || { echo "FAIL: TryExec is not the thumbnailer" >&2; exit 1; }
grep -qx 'MimeType=image/x-gem;' "$entry" || { echo "FAIL: the entry is not for image/x-gem" >&2; exit 1; }
[ -x /usr/bin/gdk-pixbuf-thumbnailer ] || { echo "skipped: gdk-pixbuf-thumbnailer is not installed"; exit 77; }
# The entry names its program as installed, found in PATH: here the build's.
export PATH="$bin:$PATH"
word() { od -An -tu1 -j "$2" -N 4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }'; }
# thumbnail COMMAND_LINE SIZE IMG OUT: the command's words, its fields
# filled in as a file manager does.
thumbnail() {
  local -a words cmd=()
  read -ra words <<<"$1"
  for w in "${words[@]}"; do
    case "$w" in
      %s) cmd+=("$2") ;;
      %i) cmd+=("$(realpath "$3")") ;;
      %u) cmd+=("file://$(realpath "$3")") ;;
      %o) cmd+=("$4") ;;
      *) cmd+=("$w") ;;
    esac
  done
  rm -f "$4"
  "${cmd[@]}"
}
for run in "$exec_line" "/usr/bin/gdk-pixbuf-thumbnailer -s %s %u %o"; do
for img in "$@"; do
  [ -f "$img" ] || { echo "skipped: no $img"; continue; }
  out="$work/$(basename "$img").png"
  thumbnail "$run" 128 "$img" "$out"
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
  echo "ok ${run%% *} $img: $gw x $gh, thumbnail $w x $h"
done
done
# Not scaled up: the 640 x 400 chart (square pixels) at size 1024.
thumbnail "$exec_line" 1024 "$1" "$work/large.png"
[ "$(word "$work/large.png" 16) $(word "$work/large.png" 20)" = "640 400" ] ||
  { echo "FAIL: $1 at size 1024 is not 640 x 400" >&2; exit 1; }
echo "ok a picture smaller than the size keeps its own"
# A file that ends early still gives a thumbnail, with the reader's warning.
head -c 3000 "$1" > "$work/cut.img"
for run in "$exec_line" "/usr/bin/gdk-pixbuf-thumbnailer -s %s %u %o"; do
  thumbnail "$run" 128 "$work/cut.img" "$work/cut.png" 2> "$work/cut.err" ||
    { echo "FAIL: ${run%% *}: no thumbnail of a file that ends early" >&2; cat "$work/cut.err" >&2; exit 1; }
  [ -s "$work/cut.png" ] && grep -q 'the file ends before its last line (in line ' "$work/cut.err" ||
    { echo "FAIL: ${run%% *}: a file that ends early: no thumbnail or no warning" >&2; cat "$work/cut.err" >&2; exit 1; }
  echo "ok ${run%% *} on a file that ends early: a thumbnail and the warning"
done
