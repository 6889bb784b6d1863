#!/usr/bin/env bash
# Bounded fuzz run of the whole host sequence: clang, libFuzzer, ASan, UBSan
# and guard-page host memory, from the encoder's seeds (and the regressions)
# with the GEM IMG dictionary. Fails on any crash, check failure, leak,
# timeout or out-of-memory; prints executions per second and coverage.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh build test fuzz
build="${QF_FUZZ_BUILD:-build/fuzz}"
seconds="${QF_FUZZ_SECONDS:-120}"
cores="$(nproc)"
workers="${QF_FUZZ_WORKERS:-$(( cores < 2 ? 1 : (cores > 8 ? 8 : cores) ))}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQF_SANITIZE=address,undefined -DQF_BUILD_FUZZ=ON -DQF_BUILD_TOOLS=OFF
cmake --build "$build" -j "$cores" --target qf_fuzz_host_sequence qf_fuzz_seed_corpus

work="$(cd "$build" && pwd)/fuzz-run"
fuzzer="$(cd "$build" && pwd)/bin/qf_fuzz_host_sequence"
dict="$(pwd)/fuzz/img.dict"
rm -rf "$work"
mkdir -p "$work/corpus"
cp "$build"/fuzz/seeds/* "$work/corpus/"
find fuzz/regressions -maxdepth 1 -type f ! -name '.*' ! -name '*.md' -exec cp {} "$work/corpus/" \;
echo "fuzzing for ${seconds} s with ${workers} worker(s), $(ls "$work/corpus" | wc -l) seeds"

cd "$work"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
set +e
"$fuzzer" -jobs="$workers" -workers="$workers" -max_total_time="$seconds" -max_len=40000 \
  -timeout=30 -rss_limit_mb=2048 -dict="$dict" -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" > "$work/fuzzer.log" 2>&1
rc=$?
set -e

total=0
for log in fuzz-*.log; do
  [ -f "$log" ] || continue
  echo "---- $log"
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
  units="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' | tail -1 || true)"
  total=$(( total + ${units:-0} ))
done
echo "executions in all: ${total}, corpus now $(ls corpus | wc -l) inputs"

artifacts="$(ls crash-* leak-* timeout-* oom-* 2>/dev/null || true)"
if [ "$rc" -ne 0 ] || [ -n "$artifacts" ]; then
  echo "FUZZING FOUND A FAULT (libFuzzer exit ${rc})" >&2
  for log in fuzz-*.log; do
    if grep -qE 'ERROR: |check failed|SUMMARY: ' "$log"; then
      echo "---- $log (tail)" >&2
      tail -60 "$log" >&2
    fi
  done
  for a in $artifacts; do
    echo "---- reproducer $work/$a ($(stat -c %s "$a") bytes); replay: $fuzzer $work/$a" >&2
    od -An -tx1 -N 96 "$a" >&2
    echo >&2
  done
  exit 1
fi
echo "fuzzing found nothing"
