#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs an example host on a GEM IMG file and compares the PBM it writes with
# a reference decode, byte for byte:
#   host_matches_reference.sh HOST MODULE FILE.img REFERENCE.pbm
# Exit 0 on a match, 1 on a difference, 77 (skipped) when the file or its
# reference is not there (the shared corpus is optional). QF_RUN, when set,
# is the command that runs the host (an emulator for a cross build).
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 HOST MODULE FILE.img REFERENCE.pbm" >&2; exit 2; }
host="$1" module="$2" img="$3" ref="$4"
if [ ! -f "$img" ] || [ ! -f "$ref" ]; then
  echo "skipped: no $img or $ref"
  exit 77
fi
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
${QF_RUN:-} "$host" "$module" "$img" >"$out"
if ! cmp "$out" "$ref"; then
  echo "FAIL: $host on $img differs from $ref ($(stat -c %s "$out") vs $(stat -c %s "$ref") bytes)"
  exit 1
fi
echo "$(basename "$img"): $(head -n2 "$out" | tail -n1) pixels, equal to $(basename "$ref")"
