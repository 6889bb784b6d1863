#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Valgrind memcheck over the corpus tests (the real files decoded through the
# whole host sequence) and over the fuzz seeds and regressions replayed: no
# leak and no invalid access, or the step fails. Plain build: the host memory
# comes from malloc, so memcheck sees every block.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh build test fuzz
build="${QF_VALGRIND_BUILD:-build/valgrind}"
jobs="$(nproc)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQF_BUILD_TOOLS=OFF
program=qf_corpus_tests
if ! cmake --build "$build" --target help | grep -q "^${program}:"; then
  echo "no ${program} in this tree: memcheck runs over qf_gem_tests instead"
  program=qf_gem_tests
fi
cmake --build "$build" -j "$jobs" --target "$program" qf_fuzz_replay qf_fuzz_seed_corpus
memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible
          --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes --quiet
          --suppressions="$(pwd)/fuzz/valgrind.supp")
echo "---- memcheck: ${program}"
"${memcheck[@]}" "$build/tests/${program}"
echo "---- memcheck: fuzz seeds and regressions replayed"
"${memcheck[@]}" "$build/bin/qf_fuzz_replay" "$build/fuzz/seeds" fuzz/regressions | tail -1
echo "memcheck found nothing"
