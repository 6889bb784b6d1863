#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The desktop tests' setting, made from the build: a gdk-pixbuf loader cache
# holding the built loader (written by gdk-pixbuf-query-loaders, whose record
# of the loader is checked here) and a MIME database with the built MIME file
# beside the system's (update-mime-database into a private XDG data folder).
#   setup.sh QUERY_LOADERS LOADER MIME_XML WORK
set -euo pipefail
query="$1" loader="$2" xml="$3" work="$4"
for tool in "$query" update-mime-database; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$work/xdg" "$work/loaders.cache"
"$query" "$loader" >"$work/loaders.cache"
# The loader's record: its path, then name, flags (4: thread-safe), domain,
# description and licence, its MIME types, extensions and signature.
expected="\"$loader\"
\"gem\" 4 \"gdk-pixbuf\" \"GEM Bitmap (IMG)\" \"MIT\"
\"image/x-gem\" \"\"
\"img\" \"ximg\" \"\"
\" \\001    \" \"z xxzn\" 80"
record="$(grep -v '^#' "$work/loaders.cache" | sed '/^$/d')"
if [ "$record" != "$expected" ]; then
  printf 'FAIL: the loader cache says\n%s\nnot\n%s\n' "$record" "$expected" >&2
  exit 1
fi
mkdir -p "$work/xdg/mime/packages"
cp "$xml" "$work/xdg/mime/packages/"
update-mime-database "$work/xdg/mime" 2>/dev/null
grep -q '^image/x-gem$' "$work/xdg/mime/types" || { echo "FAIL: image/x-gem is not in the database" >&2; exit 1; }
echo "loader cache and MIME database in $work"
