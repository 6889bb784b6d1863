#!/usr/bin/env bash
# 64-bit ARM: cross build with warnings as errors, and the whole test suite
# run under qemu user-mode emulation. Runs after the native step, whose module
# (build/ci) the cross-built one is compared with.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh cross
jobs="$(nproc)"
cmake --preset aarch64
cmake --build --preset aarch64 -j "$jobs"
# The test preset leaves out the one test that cannot hold under qemu-user
# (see README, "64-bit ARM target"); say so rather than drop it quietly.
echo "not run under qemu: ModuleSetUpDeathTest.RefusedScratchHandsOutNullAndStillFillsTheRecord" \
     "(qemu-user does not apply RLIMIT_AS to the emulated program)"
ctest --preset aarch64 -j "$jobs" --timeout 300
