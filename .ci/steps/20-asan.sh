#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# AddressSanitizer + UBSan build (preset asan), host memory with guard pages:
# the whole test suite. Any sanitizer report fails its test and so the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh build test fuzz
jobs="$(nproc)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_invalid_pointer_pairs=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" --timeout 600 --no-tests=error
