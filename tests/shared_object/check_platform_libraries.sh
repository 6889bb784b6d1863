#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_platform_libraries.sh LIB...: each platform stand-in depends on no
# C++ runtime (libstdc++, libc++, libgcc_s), so that loading the module maps
# none. Sanitizer runtimes may be among the dependencies.
set -euo pipefail
readelf="${READELF:-readelf}"
status=0
for lib in "$@"; do
  needed="$("$readelf" -d -W "$lib" | sed -n 's/.*(NEEDED) .*\[\(.*\)\]$/\1/p')"
  [ -n "$needed" ] || { echo "FAIL: $lib: no NEEDED entries read" >&2; status=1; continue; }
  if grep -E '^(libstdc\+\+|libc\+\+|libgcc_s)\.' <<<"$needed" >&2; then
    echo "FAIL: $(basename "$lib") needs a C++ runtime (NEEDED: $(echo $needed))" >&2
    status=1
  else
    echo "ok: $(basename "$lib") needs $(echo $needed)"
  fi
done
exit "$status"
