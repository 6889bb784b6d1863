#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the module of one build with that of another, typically a cross
# build's with the native one, from their ELF headers alone (readelf reads
# every target machine):
#   compare-module-elf.sh MODULE REFERENCE
# Both must be 64-bit shared objects with the same exports (name, kind, and
# size of data, which the host reads in place), SONAME, RUNPATH, RPATH and
# NEEDED list in order (the dynamic loader aside); function sizes and the
# machine may differ.
# tests/shared_object/check_module.sh checks each against the fixed interface.
# Exit 0 when they match, 1 when not, 77 when REFERENCE is absent.
set -euo pipefail
readelf="${READELF:-readelf}"

if [ $# -ne 2 ]; then
  echo "usage: $0 MODULE REFERENCE" >&2
  exit 2
fi
module="$1" reference="$2"
[ -f "$module" ] || { echo "FAIL: no such file: $module"; exit 1; }
if [ ! -f "$reference" ]; then
  echo "reference module $reference is not there: nothing to compare with"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

header() {  # header FILE -> ELF class and object type
  "$readelf" -h "$1" | sed -n 's/^ *\(Class\|Type\): */\1 /p'
}

# Defined global or weak dynamic symbols as "name kind [size]".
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

# NEEDED without the dynamic loader: where the machine keeps the stack
# protector's guard in the loader (aarch64: __stack_chk_guard) and not in the
# thread block (x86-64), the hardened module needs ld-linux itself.
needed() { dynamic NEEDED "$1" | grep -v '^ld-linux' || true; }

for what in header exports "dynamic SONAME" "dynamic RUNPATH" "dynamic RPATH" needed; do
  # $what is split on purpose: a function and its first argument.
  ours="$($what "$module")" theirs="$($what "$reference")"
  if [ "$ours" != "$theirs" ]; then
    fail "${what#dynamic } differs (< $reference, > $module):"
    diff <(echo "$theirs") <(echo "$ours") | grep '^[<>]' || true
  fi
done
[ -n "$(exports "$module")" ] || fail "$module exports nothing"

if [ "$failures" -ne 0 ]; then
  echo "$failures difference(s) between $module and $reference"
  exit 1
fi
machine() { "$readelf" -h "$1" | sed -n 's/^ *Machine: *//p'; }
echo "$module ($(machine "$module")) matches $reference ($(machine "$reference")):" \
     "$(exports "$module" | wc -l) exports, SONAME $(dynamic SONAME "$module")," \
     "RUNPATH $(dynamic RUNPATH "$module"), NEEDED $(dynamic NEEDED "$module" | tr '\n' ' ')"
