#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The module checker must reject what breaks the interface, each time with
# the reason:
#   check_module_selftest.sh CHECKER MODULE OTHER_LIB MACHINE
# Broken objects are simulated by a readelf whose output passes through a
# sed edit (a RUNPATH changed, a section renamed, a marker byte altered...),
# and by real objects that are not the module.
set -uo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 CHECKER MODULE OTHER_LIB MACHINE" >&2
  exit 2
fi
checker="$1" module="$2" other="$3" machine="$4"
real_readelf="${READELF:-readelf}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/readelf" <<EOF
#!/usr/bin/env bash
set -o pipefail
"$real_readelf" "\$@" | sed -e "\$READELF_EDIT"
EOF
chmod +x "$work/readelf"

failures=0
# expect_rejection NAME REASON-PATTERN -- COMMAND...: the checker exits 1 and says why.
expect_rejection() {
  local name="$1" reason="$2"; shift 3
  local out rc
  out="$("$@" 2>&1)"; rc=$?
  if [ "$rc" -ne 1 ] || ! grep -qE "FAIL: .*$reason" <<<"$out"; then
    echo "not rejected as expected: $name (exit $rc)"
    echo "$out" | sed 's/^/  | /'
    failures=$((failures + 1))
  else
    echo "rejected: $name"
  fi
}
edited() {  # edited SED-EXPRESSION -> runs the checker on the module through that edit
  READELF="$work/readelf" READELF_EDIT="$1" NM= bash "$checker" "$module" "$machine"
}

# The unedited module passes through the wrapper: the edits alone make it fail.
if ! READELF="$work/readelf" READELF_EDIT='' NM= bash "$checker" "$module" "$machine" >/dev/null; then
  echo "the module itself fails the checker"; exit 1
fi

case "$machine" in
  aarch64 | AArch64) other_machine=x86-64 ;;
  *) other_machine=aarch64 ;;
esac
expect_rejection "another machine" "machine is" -- bash "$checker" "$module" "$other_machine"
expect_rejection "a platform library in place of the module" "exports are not exactly" -- \
  bash "$checker" "$other" "$machine"
cp "$module" "$work/libqf_img.so"
expect_rejection "the module without its platform libraries" "no .*libhd_core.so beside" -- \
  bash "$checker" "$work/libqf_img.so" "$machine"

expect_rejection "an extra export" "exports are not exactly" -- edited 's/ SODummy$/ SODummy2/'
expect_rejection "data exported as a function" "ImgInit is a FUNC" -- \
  edited '/ ImgInit$/s/OBJECT/FUNC  /'
expect_rejection "a data export of another size" "ImgId is 40 bytes" -- \
  edited '/ ImgId$/s/ 36 OBJECT/ 40 OBJECT/'
expect_rejection "another RUNPATH" "RUNPATH is" -- edited 's/\[\$ORIGIN\]/[$ORIGIN\/lib]/'
expect_rejection "an RPATH" "has an RPATH" -- edited 's/(RUNPATH) *Library runpath/(RPATH)  Library rpath/'
expect_rejection "no libkt_ut.so needed" "does not need libkt_ut.so" -- \
  edited 's/\[libkt_ut.so\]/[libkt_ux.so]/'
expect_rejection "ImgId outside .rodata" "ImgId lies in" -- edited 's/\] \.rodata /] .rwdata /'
expect_rejection "writable .rodata" "writable" -- \
  edited '/\] \.rodata /s/ A  / WA /'
expect_rejection "version outside .data.rel.ro" "version lies in" -- \
  edited 's/\] \.data\.rel\.ro /] .data.rel.rw /'
expect_rejection "no RELRO segment" "GNU_RELRO" -- edited 's/^  GNU_RELRO /  GNU_STACK /'
# Every relative relocation's target one byte further on: version then
# points into the marker instead of at its leading NUL.
next_byte='/RELATIVE/{s/0$/1/;t;s/1$/2/;t;s/2$/3/;t;s/3$/4/;t;s/4$/5/;t;s/5$/6/;t;s/6$/7/;t;s/7$/8/;t
s/8$/9/;t;s/9$/a/;t;s/a$/b/;t;s/b$/c/;t;s/c$/d/;t;s/d$/e/;t;s/e$/f/;t;s/f$/e/}'
expect_rejection "version pointing past the marker's start" "not the version marker" -- edited "$next_byte"
expect_rejection "lazy binding" "BIND_NOW" -- edited 's/BIND_NOW/TEXTREL/;s/Flags: NOW/Flags: NODELETE/'
if [ "${QF_NO_PROPERTY_NOTES:-0}" != 1 ]; then
  case "$machine" in
    aarch64 | AArch64) expect_rejection "no PAC property" "no PAC in the GNU property note" -- \
      edited '/AArch64 feature:/s/, PAC//;/AArch64 feature:/s/PAC, //' ;;
    *) expect_rejection "no shadow-stack property" "no SHSTK in the GNU property note" -- \
      edited '/x86 feature:/s/, SHSTK//;/x86 feature:/s/SHSTK, //' ;;
  esac
  expect_rejection "no property note at all" "no [A-Z]+ in the GNU property note" -- \
    edited '/Properties: /d'
fi
expect_rejection "a platform library without the option call" "does not export the function UTGetGlobalOption" -- \
  edited 's/ UTGetGlobalOption$/ UTGetGlobalOptions/'

if [ "$failures" -ne 0 ]; then
  echo "$failures rejection(s) missing"
  exit 1
fi
