#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whether a fuzz program sees the module's decoding: replays a corpus once
# with libFuzzer's coverage listing and fails unless every source file of
# module/gem and module/input has covered functions. A file built without
# the fuzzer's coverage flags is not listed at all, so a fuzzer blind to it
# fails here too. Prints the edges reached per file and in all.
#
# usage: decoder_coverage.sh FUZZ-PROGRAM CORPUS [FLAGS...]
set -euo pipefail
program="$1" corpus="$2"
shift 2
root="$(cd "$(dirname "$0")/.." && pwd)"
listing="$(mktemp)"
trap 'rm -f "$listing"' EXIT
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" "$program" -runs=0 -print_coverage=1 "$@" "$corpus" > "$listing" 2>&1 || {
  tail -20 "$listing" >&2
  echo "decoder coverage: the replay of $corpus failed" >&2
  exit 1
}
grep -aE 'INITED cov:' "$listing" | sed 's/^#[0-9]*[[:space:]]*INITED/coverage after the corpus:/' | cut -c1-60 || true
missing=0
for src in "$root"/module/gem/*.cpp "$root"/module/input/*.cpp; do
  file="$(basename "$src")"
  # COVERED_FUNC: hits: N edges: A/B name file:line
  read -r reached listed < <(awk -v file="$file" '
    $1 == "COVERED_FUNC:" && (index($NF, file ":") == 1 || index($NF, "/" file ":") > 0) {
      split($5, e, "/"); a += e[1]; b += e[2]
    }
    END { print a + 0, b + 0 }' "$listing")
  echo "decoder coverage: ${file}: ${reached} of ${listed} edges of its covered functions"
  [ "$reached" -gt 0 ] || missing=1
done
if [ "$missing" -ne 0 ]; then
  echo "decoder coverage: the fuzz program reaches none of a decoding file's code (built without -fsanitize=fuzzer-no-link?)" >&2
  exit 1
fi
