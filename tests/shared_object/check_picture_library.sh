#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a built libqf_picture.so from its ELF headers with readelf:
#   check_picture_library.sh LIB HEADER SONAME [hardened]
# The library must be named SONAME, export exactly the qf_picture_ calls
# that HEADER declares (under its version node) and nothing of what is
# linked into it, and, with "hardened", be linked with full RELRO and
# BIND_NOW, a stack that is not executable, the stack protector, and the
# control-flow protection property of its machine, as the module.
# Exit 0 when everything holds, 1 when a check fails, 2 on bad usage.
set -euo pipefail
# shellcheck source=elf_checks.sh
source "$(dirname "$0")/elf_checks.sh"
usage_unless 3 4 "LIB HEADER SONAME [hardened]" "$@"
lib="$1" header="$2" soname="$3" hardened="${4:-}"

# Whole outputs, not piped into grep -q (pipefail).
dynamic_tags="$("$readelf" -d -W "$lib")"
segments="$("$readelf" -l -W "$lib")"
symbols="$("$readelf" --dyn-syms -W "$lib")"

got_soname="$(dynamic SONAME "$lib")"
[ "$got_soname" = "$soname" ] || fail "SONAME is '$got_soname', not $soname"

# Defined dynamic symbols; the version node itself is an absolute symbol of
# its own name.
exports="$(defined_symbols "$lib" | awk '$4 != "ABS" { print $1 }' | LC_ALL=C sort -u)"
declared="$(grep -o '\bqf_picture_[a-z_]*(' "$header" | tr -d '(' | LC_ALL=C sort -u)"
[ -n "$declared" ] || fail "$header declares no qf_picture_ calls"
if [ "$exports" != "$declared" ]; then
  fail "the exports are not the header's calls:"
  diff <(echo "$declared") <(echo "$exports") | sed -n 's/^</  declared, not exported:/p; s/^>/  exported, not declared:/p' || true
fi
grep -q '@@QF_PICTURE_1' <<<"$symbols" || fail "no call under the version node QF_PICTURE_1"

if [ "$hardened" = hardened ]; then
  grep -q GNU_RELRO <<<"$segments" || fail "no RELRO segment"
  grep -q 'BIND_NOW\|FLAGS.*NOW' <<<"$dynamic_tags" || fail "not linked with BIND_NOW"
  awk '$1 == "GNU_STACK" && $7 ~ /E/ { bad = 1 } END { exit bad }' <<<"$segments" ||
    fail "the stack is executable"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
  check_control_flow_property "$lib"
fi
exit_on_failures "$lib"
echo "$lib: $soname, exports the $(wc -l <<<"$declared") calls of $(basename "$header")${hardened:+, hardened}"
