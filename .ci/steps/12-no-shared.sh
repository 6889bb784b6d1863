#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's test command as a new user runs it: in a fresh clone with no
# ../shared beside it, on a machine without GoogleTest. GoogleTest's packages
# are removed first; the command must install them again itself and run the
# tests, every test that reads the shared folders skipped (not failed), with
# the reasons grouped at the end. A trap puts back whatever was removed, so
# later steps find the machine as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."
gtest_packages=(googletest libgtest-dev libgmock-dev)
removed=()
for p in "${gtest_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && removed+=("$p")
done
work="$(mktemp -d)"
restore() {
  local missing=()
  for p in "${removed[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "no-shared: putting back ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  rm -rf "$work"
}
trap restore EXIT
if [ ${#removed[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 remove -y -qq "${removed[@]}" >/dev/null
fi
[ ! -e /usr/include/gtest/gtest.h ] || { echo "FAIL: GoogleTest is still installed" >&2; exit 1; }
echo "no-shared: removed ${removed[*]:-nothing} (GoogleTest is not installed)"

git clone -q "$PWD" "$work/main"
[ ! -e "$work/shared" ] || { echo "FAIL: $work/shared exists" >&2; exit 1; }
cd "$work/main"
test_command="$(sed -n 's/^    \(make test\) .*# builds and runs every test$/\1/p' README.md)"
[ "$test_command" = "make test" ] || { echo "FAIL: the README names no test command" >&2; exit 1; }
$test_command 2>&1 | tee "$work/test.log"

fail=0
for p in googletest libgtest-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { echo "FAIL: '$test_command' did not install $p" >&2; fail=1; }
done
ran="$(sed -n 's/^[0-9]*% tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$work/test.log" | tail -n1)"
[ "${ran:-0}" -gt 0 ] || { echo "FAIL: '$test_command' ran no test" >&2; fail=1; }
grep -q '^ *[0-9]* skipped: no \.\./shared/corpus beside the checkout$' "$work/test.log" ||
  { echo "FAIL: no skip summary naming the missing ../shared/corpus" >&2; fail=1; }
[ "$fail" -eq 0 ] && echo "no-shared: '$test_command' installed GoogleTest and ran $ran tests"
exit "$fail"
