#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# 64-bit ARM: cross build with warnings as errors, and the whole test suite
# run under qemu user-mode emulation. Runs after the native step, whose module
# (build/ci) the cross-built one is compared with.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh build test cross
jobs="$(nproc)"
cmake --preset aarch64
cmake --build --preset aarch64 -j "$jobs"
ctest --preset aarch64 -j "$jobs" --timeout 300
