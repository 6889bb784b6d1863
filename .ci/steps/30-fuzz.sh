#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Bounded fuzz runs: clang, libFuzzer, ASan, UBSan and guard-page host
# memory. First the whole host sequence (qf_fuzz_host_sequence), from the
# encoder's seeds, the merged corpus of earlier runs (fuzz/corpus) and the
# regressions, with the GEM IMG dictionary; then qfimg in-process
# (qf_fuzz_qfimg), from its saved corpus (fuzz/qfimg-corpus), the encoder's
# pictures, the samples and the real files of the shared corpus;
# then the picture reader's own decoder (qf_fuzz_reader), from its saved
# corpus (fuzz/reader-corpus), the encoder's pictures and the shared corpus's
# extended-header files; then the writer (qf_fuzz_writer: pictures written
# and read back equal), from fuzz/writer-corpus; then the PNG writer's
# row-match deflate coder (qf_fuzz_row_deflate: rows that inflate to
# themselves), from fuzz/row-deflate-corpus. The whole tree is built in
# this configuration first.
# Fails on any crash, check failure, leak, timeout or out-of-memory, and when
# the host-sequence corpus reaches no code of a decoding file; prints
# executions per second, coverage and how far the inputs reached.
#
# Settings (environment): QF_FUZZ_SECONDS (host sequence, 80),
# QF_FUZZ_QFIMG_SECONDS (25), QF_FUZZ_READER_SECONDS (15), QF_FUZZ_WRITER_SECONDS (15),
# QF_FUZZ_ROW_DEFLATE_SECONDS (10), QF_FUZZ_WORKERS (the cores, at most 8),
# QF_FUZZ_BUDGET_MS (time per input, the fuzz program's default of 4),
# QF_FUZZ_WORK (the run's folder), QF_FUZZ_RESUME=1 (keep the run's corpus
# from an earlier run), QF_FUZZ_MERGE=1 (merge the runs' corpora into
# fuzz/corpus and fuzz/reader-corpus at the end). make fuzz-long sets them for a run of hours.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh build test fuzz
build="${QF_FUZZ_BUILD:-build/fuzz}"
seconds="${QF_FUZZ_SECONDS:-80}"
qfimg_seconds="${QF_FUZZ_QFIMG_SECONDS:-25}"
reader_seconds="${QF_FUZZ_READER_SECONDS:-15}"
writer_seconds="${QF_FUZZ_WRITER_SECONDS:-15}"
row_deflate_seconds="${QF_FUZZ_ROW_DEFLATE_SECONDS:-10}"
cores="$(nproc)"
workers="${QF_FUZZ_WORKERS:-$(( cores < 2 ? 1 : (cores > 8 ? 8 : cores) ))}"
build_jobs=$(( cores > 8 ? 8 : cores ))

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQF_SANITIZE=address,undefined -DQF_BUILD_FUZZ=ON -DQF_BUILD_TOOLS=ON
# The whole tree, as the developer docs give this configuration: every
# target is built with the sanitizers.
cmake --build "$build" -j "$build_jobs"

root="$(pwd)"
bin="$(cd "$build" && pwd)/bin"
work="${QF_FUZZ_WORK:-$(cd "$build" && pwd)/fuzz-run}"
[ "${QF_FUZZ_RESUME:-0}" = 1 ] || rm -rf "$work"
mkdir -p "$work/corpus" "$work/qfimg-corpus" "$work/reader-corpus" "$work/writer-corpus" "$work/row-deflate-corpus" \
  "$work/artifacts"
for kind in writer row-deflate; do
  find "fuzz/$kind-corpus" -maxdepth 1 -type f ! -name '*.md' -exec cp -n {} "$work/$kind-corpus/" \;
done
rm -f "$work"/artifacts/* "$work"/*.log
# Seeds made from the shared corpus's real files stay out: what this run
# learns may be merged into fuzz/corpus, which holds none of their bytes.
find "$build/fuzz/seeds" -maxdepth 1 -type f ! -name '.*' ! -name 'real-*' -exec cp -n {} "$work/corpus/" \;
for dir in fuzz/corpus fuzz/regressions; do
  [ -d "$dir" ] && find "$dir" -maxdepth 1 -type f ! -name '.*' ! -name '*.md' -exec cp -n {} "$work/corpus/" \;
done
# qfimg's: its saved corpus (fuzz/qfimg-corpus), the encoder's pictures (the
# host-sequence seeds without their 32 control bytes), the samples, and the
# shared corpus's real files and variants (so this run's corpus is never
# merged into fuzz/qfimg-corpus).
for dir in fuzz/qfimg-corpus; do
  [ -d "$dir" ] && find "$dir" -maxdepth 1 -type f ! -name '.*' ! -name '*.md' -exec cp -n {} "$work/qfimg-corpus/" \;
done
for f in "$build"/fuzz/seeds/*.dummy; do
  case "$(basename "$f")" in real-*) continue ;; esac
  tail -c +33 "$f" > "$work/qfimg-corpus/seed-$(basename "$f" .dummy).img"
done
for dir in ../shared/corpus ../shared/corpus/variants; do
  [ -d "$dir" ] && find "$dir" -maxdepth 1 -name '*.img' -exec cp -n {} "$work/qfimg-corpus/" \;
done
cp -n "$build"/samples/*.img "$work/qfimg-corpus/"
# The reader's: its saved corpus (fuzz/reader-corpus), the encoder's
# pictures that it decodes itself (qf_fuzz_reader_seeds), and, unless the
# run is to be merged into fuzz/reader-corpus (which holds none of their
# bytes), the shared extended-header files as they stand (choice 7).
for dir in fuzz/reader-corpus "$build/fuzz/reader-seeds"; do
  [ -d "$dir" ] && find "$dir" -maxdepth 1 -type f ! -name '.*' ! -name '*.md' -exec cp -n {} "$work/reader-corpus/" \;
done
if [ -d ../shared/corpus/variants ] && [ "${QF_FUZZ_MERGE:-0}" != 1 ]; then
  for f in ../shared/corpus/variants/*.img; do
    { printf '\007'; cat "$f"; } > "$work/reader-corpus/$(basename "$f")"
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0

# fuzz NAME SECONDS CORPUS EXTRA-FLAGS...
fuzz() {
  local name="$1" secs="$2" corpus="$3"
  shift 3
  echo "==== ${name}: ${secs} s with ${workers} worker(s), $(ls "$corpus" | wc -l) inputs"
  mkdir -p "$work/$name"
  set +e
  (cd "$work/$name" && rm -f fuzz-*.log &&
    "$bin/$name" -jobs="$workers" -workers="$workers" -max_total_time="$secs" -timeout=60 \
      -rss_limit_mb=2048 -dict="$root/fuzz/img.dict" -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$@" "$corpus" > fuzzer.log 2>&1)
  local rc=$?
  set -e
  local total=0 units
  for log in "$work/$name"/fuzz-*.log; do
    [ -f "$log" ] || continue
    echo "---- $(basename "$log")"
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
    units="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' | tail -1 || true)"
    total=$(( total + ${units:-0} ))
  done
  echo "${name}: executions in all: ${total}, corpus now $(ls "$corpus" | wc -l) inputs"
  if [ "$rc" -ne 0 ]; then
    echo "FUZZING FOUND A FAULT in ${name} (libFuzzer exit ${rc})" >&2
    for log in "$work/$name"/fuzz-*.log; do
      if grep -qE 'ERROR: |check failed|SUMMARY: ' "$log"; then
        echo "---- $log (tail)" >&2
        tail -60 "$log" >&2
      fi
    done
    failed=1
  fi
}

# Inputs that run fast are scheduled more: a few hostile files make a single
# read call take a tenth of a second or more, and would otherwise take most
# of the run.
fuzz qf_fuzz_host_sequence "$seconds" "$work/corpus" -max_len=40000 -entropic_scale_per_exec_time=1
# How far the inputs reached: the last line number and block position
# reported (every 4096 lines, every 64 KB).
reach_line="$(grep -ho 'qf reach: lineNo [0-9]*' "$work"/qf_fuzz_host_sequence/fuzz-*.log | awk '{print $4}' | sort -n | tail -1)"
reach_block="$(grep -ho 'qf reach: block read at [0-9]*' "$work"/qf_fuzz_host_sequence/fuzz-*.log | awk '{print $6}' | sort -n | tail -1)"
echo "reached: lineNo ${reach_line:-0}, a block read at ${reach_block:-0}"
# The module's decoding files must carry coverage: without it the fuzzer
# explores the entry points alone.
fuzz/decoder_coverage.sh "$bin/qf_fuzz_host_sequence" "$work/corpus" -max_len=40000 || failed=1
fuzz qf_fuzz_qfimg "$qfimg_seconds" "$work/qfimg-corpus" -max_len=65536 -close_fd_mask=2
fuzz qf_fuzz_reader "$reader_seconds" "$work/reader-corpus" -max_len=65536
fuzz qf_fuzz_writer "$writer_seconds" "$work/writer-corpus" -max_len=65536
fuzz qf_fuzz_row_deflate "$row_deflate_seconds" "$work/row-deflate-corpus" -max_len=65536

artifacts="$(ls "$work"/artifacts/crash-* "$work"/artifacts/leak-* "$work"/artifacts/timeout-* "$work"/artifacts/oom-* 2>/dev/null || true)"
for a in $artifacts; do
  echo "---- reproducer $a ($(stat -c %s "$a") bytes)" >&2
  od -An -tx1 -N 96 "$a" >&2
  echo >&2
done
if [ "$failed" -ne 0 ] || [ -n "$artifacts" ]; then
  echo "replay: $bin/qf_fuzz_host_sequence FILE (or qf_fuzz_qfimg FILE, qf_fuzz_reader FILE, qf_fuzz_writer FILE,
  qf_fuzz_row_deflate FILE)" >&2
  exit 1
fi

if [ "${QF_FUZZ_MERGE:-0}" = 1 ]; then
  echo "==== merging the runs' corpora into fuzz/corpus and fuzz/reader-corpus"
  mkdir -p fuzz/corpus
  "$bin/qf_fuzz_host_sequence" -merge=1 -max_len=40000 -timeout=60 -rss_limit_mb=2048 \
    fuzz/corpus "$work/corpus" 2>&1 | grep -E '^MERGE-OUTER: [0-9]+ new files' || true
  echo "fuzz/corpus: $(ls fuzz/corpus | wc -l) inputs; commit them"
  mkdir -p fuzz/reader-corpus
  "$bin/qf_fuzz_reader" -merge=1 -max_len=65536 -timeout=60 -rss_limit_mb=2048 \
    fuzz/reader-corpus "$work/reader-corpus" 2>&1 | grep -E '^MERGE-OUTER: [0-9]+ new files' || true
  echo "fuzz/reader-corpus: $(ls fuzz/reader-corpus | wc -l) inputs; commit them"
fi
echo "fuzzing found nothing"
