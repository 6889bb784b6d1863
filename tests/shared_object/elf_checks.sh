# SPDX-License-Identifier: MIT
# Sourced by the ELF checkers, which read objects with readelf alone ($READELF
# for another machine's): what each checker needs to count its failures,
# read dynamic symbols and tags, and check the control-flow protection.
readelf="${READELF:-readelf}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# usage_unless MIN MAX USAGE ARGS...: exits 2 with the usage line unless
# ARGS are MIN to MAX words.
usage_unless() {
  local min="$1" max="$2" usage="$3"
  shift 3
  if [ $# -lt "$min" ] || [ $# -gt "$max" ]; then
    echo "usage: $0 $usage" >&2
    exit 2
  fi
}

# Defined global or weak dynamic symbols: "name type size section-index value".
defined_symbols() {
  "$readelf" --dyn-syms -W "$1" | awk '
    $1 ~ /^[0-9]+:$/ && ($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" {
      name = $8; sub(/@.*/, "", name); print name, $4, $3, $7, $2
    }'
}

dynamic() {  # dynamic TAG FILE -> the bracketed values of that tag, one a line
  "$readelf" -d -W "$2" | sed -n "s/.*($1) .*\[\(.*\)\]\$/\1/p"
}

# exit_on_failures LIB: exits 1, saying how many checks failed, if any did.
exit_on_failures() {
  if [ "$failures" -ne 0 ]; then
    echo "$1: $failures check(s) failed"
    exit 1
  fi
}

# check_control_flow_property LIB calls `fail` unless LIB carries the
# control-flow protection property of its machine (x86-64: IBT and SHSTK;
# aarch64: BTI and PAC) in its GNU property note, which the linker writes
# only when every object linked in was built for it. QF_NO_PROPERTY_NOTES=1
# (a build without hardening) leaves it out. Sets `property` and `notes`
# (what it found, "none" when not looked at) for the checker's summary.
check_control_flow_property() {
  local lib="$1" mach features feature
  notes="none"
  mach="$("$readelf" -h "$lib" | sed -n 's/^ *Machine: *//p')"
  case "$mach" in
    "Advanced Micro Devices X86-64") property="x86 feature:" features="IBT SHSTK" ;;
    AArch64) property="AArch64 feature:" features="BTI PAC" ;;
    *) property="" features="" ;;
  esac
  if [ "${QF_NO_PROPERTY_NOTES:-0}" != 1 ] && [ -n "$property" ]; then
    notes="$("$readelf" -n -W "$lib" | sed -n "s/.*Properties: *${property} *//p")"
    for feature in $features; do
      grep -qwF "$feature" <<<"$notes" || fail "no ${feature} in the GNU property note (${property} '${notes}')"
    done
    grep -qE '^  GNU_PROPERTY ' <<<"$("$readelf" -l -W "$lib")" || fail "no GNU_PROPERTY segment"
  fi
}
