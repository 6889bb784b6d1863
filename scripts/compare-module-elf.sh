#!/usr/bin/env bash
# Checks a built libqf_img.so from its ELF headers alone (readelf), so that it
# works for any target machine without running the code:
#   compare-module-elf.sh MODULE MACHINE [REFERENCE]
# MODULE must be a 64-bit shared object for MACHINE (readelf's name, e.g.
# AArch64) that exports exactly the module's 24 names, has RUNPATH $ORIGIN and
# no RPATH, and needs the two platform libraries. With REFERENCE (the module of
# another build, e.g. the native one) it must also match that one: the same
# exports with the same kinds and data sizes, SONAME, RUNPATH and NEEDED list.
# Exit 0 when it holds, 1 when it does not, 77 when REFERENCE is absent.
set -euo pipefail
readelf="${READELF:-readelf}"

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 MODULE MACHINE [REFERENCE]" >&2
  exit 2
fi
module="$1" machine="$2" reference="${3:-}"
[ -f "$module" ] || { echo "no such file: $module" >&2; exit 1; }
if [ -n "$reference" ] && [ ! -f "$reference" ]; then
  echo "reference module $reference is not there: nothing to compare with"
  exit 77
fi

# The module's whole dynamic interface, entry points and data alike.
expected_exports="ImgId ImgInit SODummy VwAllocProc VwDoSpecial VwFreeProc
VwGetData VwGetInfo VwGetRtns VwGetSectionData VwLocalDown VwLocalUp VwSetData
VwSetSectionData VwSetSoRtn VwSetUser VwStreamClose VwStreamOpen VwStreamRead
VwStreamReadRecord VwStreamSeek VwStreamSection VwStreamTell version"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

header_field() { "$readelf" -h "$1" | sed -n "s/^ *$2: *//p"; }

# Defined global or weak dynamic symbols as "name kind [size]": functions
# differ in size between machines, data shared with the host must not.
exports() {
  "$readelf" --dyn-syms -W "$1" | awk '
    $1 ~ /^[0-9]+:$/ && ($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" {
      name = $8; sub(/@.*/, "", name)
      if ($4 == "OBJECT") print name, $4, $3; else print name, $4
    }' | LC_ALL=C sort
}

dynamic() {  # dynamic TAG FILE -> the bracketed values of that tag, in order
  "$readelf" -d -W "$2" | sed -n "s/.*($1) .*\[\(.*\)\]\$/\1/p"
}

# --- the module on its own
class="$(header_field "$module" Class)"
type="$(header_field "$module" Type)"
mach="$(header_field "$module" Machine)"
[ "$class" = ELF64 ] || fail "class is '$class', not ELF64"
case "$type" in DYN*) ;; *) fail "type is '$type', not a shared object" ;; esac
[ "$mach" = "$machine" ] || fail "machine is '$mach', not '$machine'"

names="$(exports "$module" | cut -d' ' -f1)"
want="$(tr -s ' \n' '\n' <<<"$expected_exports" | LC_ALL=C sort)"
if [ "$names" != "$want" ]; then
  fail "exports differ from the module's 24 names (< missing, > extra):"
  diff <(echo "$want") <(echo "$names") | grep '^[<>]' || true
fi

runpath="$(dynamic RUNPATH "$module")"
[ "$runpath" = '$ORIGIN' ] || fail "RUNPATH is '$runpath', not \$ORIGIN"
rpath="$(dynamic RPATH "$module")"
[ -z "$rpath" ] || fail "has an RPATH '$rpath' (it would win over LD_LIBRARY_PATH)"

needed="$(dynamic NEEDED "$module")"
for lib in libhd_core.so libkt_ut.so; do
  grep -qxF "$lib" <<<"$needed" || fail "does not need $lib"
done

# --- against the reference build
if [ -n "$reference" ]; then
  for what in exports "dynamic SONAME" "dynamic RUNPATH" "dynamic NEEDED"; do
    # $what is split on purpose: a function and its first argument.
    ours="$($what "$module")" theirs="$($what "$reference")"
    if [ "$ours" != "$theirs" ]; then
      fail "$what differs from $reference (< reference, > this module):"
      diff <(echo "$theirs") <(echo "$ours") | grep '^[<>]' || true
    fi
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "$module: $failures check(s) failed"
  exit 1
fi
echo "$module: $mach shared object, $(wc -l <<<"$names") exports, RUNPATH $runpath, NEEDED $(echo $needed)${reference:+, matches $reference}"
