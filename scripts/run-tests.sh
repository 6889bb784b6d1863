#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs ctest on a preset's build, then says why tests were skipped, grouped by
# reason, so that a clone without ../shared sees one line for the corpus
# instead of forty test names. ctest's exit status is the script's.
#   run-tests.sh PRESET [JOBS]
#   run-tests.sh --summary CTEST_OUTPUT LAST_TEST_LOG [CHECKOUT]   the summary alone
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# The names that ctest lists as "(Skipped)", each with the reason its output
# gave: a gtest skip message (the line after "file:line: Skipped") or a
# script's "skipped: ..." line. A reason naming a folder of ../shared that the
# checkout lacks becomes "no ../shared/DIR beside the checkout".
summary() {
  local output="$1" log="$2" checkout="${3:-$root}"
  sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' "$output" |
    awk -v logfile="$log" -v checkout="$checkout" '
      { wanted[$0] = 1; order[++n] = $0 }
      END {
        if (n == 0) exit
        while ((getline line < logfile) > 0) {
          if (match(line, /^[0-9]+\/[0-9]+ Testing: /)) {
            name = substr(line, RLENGTH + 1); after_skip = 0; continue
          }
          if (!(name in wanted) || (name in reason)) continue
          if (after_skip) { reason[name] = line; continue }
          if (line ~ /: Skipped$/) { after_skip = 1; continue }
          if (line ~ /^skipped: /) reason[name] = substr(line, 10)
        }
        for (i = 1; i <= n; i++) {
          r = (order[i] in reason) ? reason[order[i]] : "no reason given"
          if (match(r, /\/\.\.\/shared\/[^\/ "]+/)) {
            dir = substr(r, RSTART + 11, RLENGTH - 11)
            if (system("test -d \"" checkout "/../shared/" dir "\"") != 0)
              r = "no ../shared/" dir " beside the checkout"
          }
          count[r]++
        }
        printf "ctest: %d test%s skipped, by reason:\n", n, (n == 1 ? "" : "s")
        for (r in count) printf "%6d skipped: %s\n", count[r], r | "sort -k1,1nr -k3"
      }'
}

if [ "${1:-}" = --summary ]; then
  shift
  summary "$@"
  exit 0
fi
preset="${1:?usage: run-tests.sh PRESET [JOBS]}"
jobs="${2:-$(nproc)}"
output="$root/build/$preset/ctest-output.txt"
mkdir -p "$(dirname "$output")"
ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
summary "$output" "$root/build/$preset/Testing/Temporary/LastTest.log"
exit "$status"
