#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a built libqf_img.so, and the two platform libraries beside it, from
# their ELF headers with readelf alone, which reads every target machine:
#   check_module.sh LIB [MACHINE]
# MACHINE is x86-64 or aarch64 (or readelf's own name for the machine, e.g.
# AArch64); without it the machine is not checked. The module must export
# exactly its 24 names, keep its exported data in read-only memory, have
# RUNPATH $ORIGIN and need libkt_ut.so and libhd_core.so, which in turn must
# export the calls the module imports. With NM set (a native build) the
# export list is also read with `$NM -D --defined-only`. The module must carry
# the control-flow protection property of its machine (x86-64: IBT and SHSTK;
# aarch64: BTI and PAC) and be linked with full RELRO; QF_NO_PROPERTY_NOTES=1
# (a build without hardening) leaves the property out.
# Exit 0 when everything holds, 1 when a check fails, 2 on bad usage.
set -euo pipefail
# shellcheck source=elf_checks.sh
source "$(dirname "$0")/elf_checks.sh"

usage_unless 1 2 "LIB [x86-64|aarch64]" "$@"
lib="$1" machine="${2:-}"
[ -f "$lib" ] || { echo "FAIL: no such file: $lib"; exit 1; }
dir="$(dirname "$lib")"

case "$machine" in
  x86-64 | x86_64) machine_name="Advanced Micro Devices X86-64" ;;
  aarch64 | AArch64) machine_name="AArch64" ;;
  *) machine_name="$machine" ;;
esac

expected_exports="VwGetRtns VwLocalUp VwLocalDown VwAllocProc VwFreeProc VwSetUser
VwDoSpecial VwStreamReadRecord VwGetSectionData VwSetSectionData SODummy VwSetSoRtn
VwGetInfo VwStreamTell VwStreamSeek VwGetData VwSetData VwStreamOpen VwStreamClose
VwStreamSection VwStreamRead ImgId ImgInit version"
# Data objects and their sizes; everything else is a function.
declare -A data_size=([ImgId]=36 [ImgInit]=48 [version]=8)
marker_hex="004b415a5f5645523d382e352e382e3231302e3235313232333031313300"  # NUL, "KAZ_VER=8.5.8.210.2512230113", NUL

sorted() { tr -s ' \n' '\n' | sed '/^$/d' | LC_ALL=C sort; }

# Section headers as "index name flags address offset size".
sections() {
  "$readelf" -S -W "$1" | sed -n 's/^ *\[ *\([0-9]*\)\] */\1 /p' | awk '
    { flags = (NF >= 11) ? $8 : "-"; print $1, $2, flags, $4, $5, $6 }'
}

# Program headers as "type vaddr memsz flags".
segments() {
  "$readelf" -l -W "$1" | awk '
    $1 ~ /^[A-Z_]+$/ && $2 ~ /^0x/ {
      flags = ""; for (i = 7; i <= NF && $i !~ /^0x/; i++) flags = flags $i
      print $1, $3, $6, flags
    }'
}

hex() { echo $((16#${1#0x})); }

check_machine() {  # check_machine FILE
  local class type mach
  class="$("$readelf" -h "$1" | sed -n 's/^ *Class: *//p')"
  type="$("$readelf" -h "$1" | sed -n 's/^ *Type: *//p')"
  mach="$("$readelf" -h "$1" | sed -n 's/^ *Machine: *//p')"
  [ "$class" = ELF64 ] || fail "$1: class is '$class', not ELF64"
  case "$type" in DYN*) ;; *) fail "$1: type is '$type', not a shared object" ;; esac
  if [ -n "$machine" ] && [ "$mach" != "$machine_name" ]; then
    fail "$1: machine is '$mach', not '$machine_name'"
  fi
}

# --- the module: machine, exports, their kinds and sizes
check_machine "$lib"
symbols="$(defined_symbols "$lib")"
names="$(cut -d' ' -f1 <<<"$symbols" | sorted)"
want="$(sorted <<<"$expected_exports")"
if [ "$names" != "$want" ]; then
  fail "exports are not exactly the module's 24 names (< missing, > extra):"
  diff <(echo "$want") <(echo "$names") | grep '^[<>]' || true
fi
if [ -n "${NM:-}" ]; then
  nm_names="$("$NM" -D --defined-only "$lib" | awk 'NF == 3 { print $3 }' | sed 's/@.*//' | sorted)"
  [ "$nm_names" = "$want" ] || fail "nm -D --defined-only lists: $(echo $nm_names)"
fi
while read -r name type size _; do
  [ -n "$name" ] || continue
  if [ -n "${data_size[$name]:-}" ]; then
    [ "$type" = OBJECT ] || fail "$name is a $type, not data"
    [ "$size" = "${data_size[$name]}" ] || fail "$name is $size bytes, not ${data_size[$name]}"
  else
    [ "$type" = FUNC ] || fail "$name is a $type, not a function"
  fi
done <<<"$symbols"

# --- the module's dependencies and search path
runpath="$(dynamic RUNPATH "$lib")"
[ "$runpath" = '$ORIGIN' ] || fail "RUNPATH is '$runpath', not exactly \$ORIGIN"
rpath="$(dynamic RPATH "$lib")"
[ -z "$rpath" ] || fail "has an RPATH '$rpath'"
soname="$(dynamic SONAME "$lib")"
[ "$soname" = libqf_img.so ] || fail "SONAME is '$soname', not libqf_img.so"
needed="$(dynamic NEEDED "$lib")"
for dep in libkt_ut.so libhd_core.so; do
  grep -qxF "$dep" <<<"$needed" || fail "does not need $dep (NEEDED: $(echo $needed))"
done

# --- the exported data lies in read-only memory
section_table="$(sections "$lib")"
segment_table="$(segments "$lib")"
section_of() {  # section_of SYMBOL -> "name flags address offset size" of its section
  local ndx
  ndx="$(awk -v n="$1" '$1 == n { print $4 }' <<<"$symbols")"
  awk -v i="$ndx" '$1 == i { print $2, $3, $4, $5, $6 }' <<<"$section_table"
}
symbol_address() {  # symbol_address SYMBOL -> its value as a decimal number
  local v
  v="$(awk -v n="$1" '$1 == n { print $5 }' <<<"$symbols")"
  [ -z "$v" ] || hex "$v"
}
segment_flags_at() {  # segment_flags_at ADDRESS TYPE -> flags of each such segment holding it
  local va sz fl
  while read -r va sz fl; do
    [ -n "$va" ] || continue
    if [ "$1" -ge "$(hex "$va")" ] && [ "$1" -lt $(($(hex "$va") + $(hex "$sz"))) ]; then
      echo "${fl:--}"
    fi
  done < <(awk -v t="$2" '$1 == t { print $2, $3, $4 }' <<<"$segment_table")
}

for name in ImgId ImgInit; do
  read -r sec flags _ <<<"$(section_of "$name")"
  [ "$sec" = .rodata ] || fail "$name lies in '$sec', not .rodata"
  [[ "$flags" != *W* ]] || fail "$name's section $sec is writable ($flags)"
  address="$(symbol_address "$name")"
  [ -n "$address" ] || continue
  load_flags="$(segment_flags_at "$address" LOAD)"
  if [ -z "$load_flags" ] || [[ "$load_flags" == *W* ]]; then
    fail "$name is not in a read-only LOAD segment (flags '$load_flags')"
  fi
done

read -r sec _ <<<"$(section_of version)"
[ "$sec" = .data.rel.ro ] || fail "version lies in '$sec', not .data.rel.ro"
version_address="$(symbol_address version)"
if [ -n "$version_address" ]; then
  [ -n "$(segment_flags_at "$version_address" GNU_RELRO)" ] ||
    fail "version is not covered by the GNU_RELRO segment"

  # The pointer is filled by a relative relocation whose addend is the
  # address of the marker, which must lie in .rodata and hold its 30 bytes.
  version_hex="$(printf '%x' "$version_address")"
  addend="$("$readelf" -r -W "$lib" | awk -v v="$version_hex" '
    $1 ~ /^[0-9a-f]+$/ && $3 ~ /RELATIVE/ { o = $1; sub(/^0+/, "", o); if (o == v) print $NF }')"
  target=""
  [ -z "$addend" ] || target="$(hex "$addend")"
  read -r _ _ _ rodata_address _ rodata_size <<<"$(awk '$2 == ".rodata"' <<<"$section_table")"
  if [ -z "$target" ]; then
    fail "no relative relocation fills version"
  elif [ -z "$rodata_address" ] || [ "$target" -lt "$(hex "$rodata_address")" ] ||
       [ "$target" -ge $(($(hex "$rodata_address") + $(hex "$rodata_size"))) ]; then
    fail "version points to $(printf '0x%x' "$target"), outside .rodata"
  else
    # readelf -x prints 16 bytes a line: "  0xADDR hhhhhhhh hhhhhhhh hhhhhhhh hhhhhhhh text".
    got=""
    while read -r line_address rest; do
      start=$((line_address))
      [ "$start" -gt $((target - 16)) ] && [ "$start" -lt $((target + 30)) ] || continue
      bytes="${rest:0:35}"; bytes="${bytes// /}"
      for ((i = 0; i < ${#bytes} / 2; i++)); do
        if [ $((start + i)) -ge "$target" ] && [ $((start + i)) -lt $((target + 30)) ]; then
          got+="${bytes:2*i:2}"
        fi
      done
    done < <("$readelf" -x .rodata "$lib" | grep -E '^  0x[0-9a-f]+ ')
    [ "$got" = "$marker_hex" ] || fail "version points to the bytes $got, not the version marker"
  fi
fi
"$readelf" -d -W "$lib" | grep -E '\(FLAGS(_1)?\)' | grep -qwE 'BIND_NOW|NOW' ||
  fail "not linked with BIND_NOW: the relocated data would stay writable"

# --- control-flow protection: the GNU property note of the machine.
check_control_flow_property "$lib"

# --- the platform libraries export what the module imports
check_exports() {  # check_exports LIB NAME...
  local file="$dir/$1"; shift
  if [ ! -f "$file" ]; then fail "no $file beside the module"; return; fi
  check_machine "$file"
  local have
  have="$(defined_symbols "$file" | awk '$2 == "FUNC" { print $1 }')"
  for name in "$@"; do
    grep -qxF "$name" <<<"$have" || fail "$file does not export the function $name"
  done
}
check_exports libhd_core.so SYSNativeAlloc SYSNativeLock SYSNativeUnlock SYSNativeFree
check_exports libkt_ut.so UTGetGlobalOption

exit_on_failures "$lib"
echo "$lib: ${machine_name:-any machine}, $(wc -l <<<"$names") exports, RUNPATH $runpath," \
     "NEEDED $(echo $needed), ImgId/ImgInit in .rodata, version in RELRO .data.rel.ro," \
     "property ${property:-note} ${notes}"
