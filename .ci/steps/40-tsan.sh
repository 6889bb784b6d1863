#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ThreadSanitizer build of the module and the concurrency tests: many streams
# decoded on 16 threads at once, each checked against a lone decode; and the
# picture library's pictures read on eight threads at once, the module loaded
# by the first of them; and a GEM IMG page written on 3 and 4 threads. A race
# report fails the tests (halt_on_error) and so the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh build test fuzz
build="${QF_TSAN_BUILD:-build/tsan}"
jobs="$(nproc)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQF_SANITIZE=thread -DQF_WERROR=ON \
  -DQF_BUILD_TOOLS=OFF
cmake --build "$build" -j "$jobs" --target qf_concurrency_tests qf_picture_tests qf_format_tests
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
# Without address-space randomisation: GCC 12's TSan cannot map its shadow
# memory on kernels with high mmap entropy.
setarch "$(uname -m)" -R ctest --test-dir "$build" -L concurrency --output-on-failure --no-tests=error --timeout 600
setarch "$(uname -m)" -R ctest --test-dir "$build" -R '^PictureThreads[.]' --output-on-failure --no-tests=error \
  --timeout 600
setarch "$(uname -m)" -R ctest --test-dir "$build" -R '^WriterReadback[.]ThreadsWriteTheBytesOfOne$' \
  --output-on-failure --no-tests=error --timeout 600
