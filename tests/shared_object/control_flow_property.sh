# SPDX-License-Identifier: MIT
# Sourced by the ELF checkers: check_control_flow_property LIB calls the
# checker's `fail` unless LIB carries the control-flow protection property
# of its machine (x86-64: IBT and SHSTK; aarch64: BTI and PAC) in its GNU
# property note, which the linker writes only when every object linked in
# was built for it. QF_NO_PROPERTY_NOTES=1 (a build without hardening)
# leaves it out. Needs $readelf; sets `property` and `notes` (what it
# found, "none" when not looked at) for the checker's summary.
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
