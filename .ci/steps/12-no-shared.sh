#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tree as anyone who clones it has it: no ../shared beside it. The
# README's test command must pass there, every test that reads the shared
# folders skipped (not failed); the skip reasons are printed with the paths
# they missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git clone -q "$PWD" "$work/main"
[ ! -e "$work/shared" ] || { echo "FAIL: $work/shared exists" >&2; exit 1; }
cd "$work/main"
test_command="$(sed -n 's/^    \(make test\) .*# builds and runs every test$/\1/p' README.md)"
[ "$test_command" = "make test" ] || { echo "FAIL: the README names no test command" >&2; exit 1; }
$test_command 2>&1 | tee "$work/test.log"
# ctest lists what did not run; the test log holds each skip's reason.
skipped="$(grep -c '(Skipped)$' "$work/test.log" || true)"
echo "without ../shared: $skipped tests skipped; their reasons:"
grep -hoE '(no corpus at|skipped: no) "?/[^ "]+' build/dev/Testing/Temporary/LastTest.log | sort | uniq -c
[ "$skipped" -gt 0 ] || { echo "FAIL: no test skipped without ../shared" >&2; exit 1; }
