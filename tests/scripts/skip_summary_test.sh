#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run-tests.sh in a checkout of its own with no ../shared beside it and a
# stand-in ctest: the skips are grouped by reason (gtest skip messages and
# scripts' "skipped:" lines, the missing shared folder named once), and the
# script exits with ctest's status.
#   skip_summary_test.sh RUN_TESTS_SCRIPT
set -euo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
checkout="$work/checkout"
mkdir -p "$checkout/scripts" "$checkout/build/p/Testing/Temporary" "$work/bin"
cp "$script" "$checkout/scripts/run-tests.sh"
shared="$checkout/../shared"

cat >"$work/bin/ctest" <<STUB
#!/usr/bin/env bash
cat <<'OUT'
4/5 Test #4: Corpus.DecodesTiger ....***Skipped   0.01 sec
80% tests passed, 1 tests failed out of 5

The following tests did not run:
	  2 - Corpus.DecodesTiger (Skipped)
	  3 - pixbuf_load_corpus (Skipped)
	  4 - Corpus.DecodesOwl (Skipped)
	  5 - Tools.NeedsFfmpeg (Skipped)

The following tests FAILED:
	  1 - Broken.Test (Failed)
OUT
exit 8
STUB
chmod +x "$work/bin/ctest"

cat >"$checkout/build/p/Testing/Temporary/LastTest.log" <<LOG
2/5 Testing: Corpus.DecodesTiger
2/5 Test: Corpus.DecodesTiger
Output:
----------------------------------------------------------
[ RUN      ] Corpus.DecodesTiger
/src/corpus_test.cpp:82: Skipped
no corpus at "$shared/corpus"
[  SKIPPED ] Corpus.DecodesTiger (0 ms)
<end of output>
3/5 Testing: pixbuf_load_corpus
Output:
----------------------------------------------------------
skipped: no $shared/corpus/tiger.img
<end of output>
4/5 Testing: Corpus.DecodesOwl
Output:
----------------------------------------------------------
/src/corpus_test.cpp:90: Skipped
no shared corpus at $shared/corpus/variants/owl.img
<end of output>
5/5 Testing: Tools.NeedsFfmpeg
Output:
----------------------------------------------------------
/src/tools_test.cpp:12: Skipped
ffmpeg is not installed
skipped: a later line that is not the reason
<end of output>
LOG

status=0
PATH="$work/bin:$PATH" bash "$checkout/scripts/run-tests.sh" p 2 >"$work/out.txt" || status=$?
expected='ctest: 4 tests skipped, by reason:
     3 skipped: no ../shared/corpus beside the checkout
     1 skipped: ffmpeg is not installed'
summary="$(sed -n '/^ctest: .* skipped, by reason:$/,$p' "$work/out.txt")"
fail=0
[ "$status" -eq 8 ] || { echo "FAIL: exit status $status, not ctest's 8"; fail=1; }
[ "$summary" = "$expected" ] || { echo "FAIL: summary was:"; echo "$summary"; echo "expected:"; echo "$expected"; fail=1; }
grep -q '1 - Broken.Test (Failed)' "$work/out.txt" || { echo "FAIL: ctest's own output is not shown"; fail=1; }

# With every test run, no summary at all.
printf '100%% tests passed, 0 tests failed out of 3\n' >"$work/all-ran.txt"
none="$(bash "$checkout/scripts/run-tests.sh" --summary "$work/all-ran.txt" /dev/null "$checkout")"
[ -z "$none" ] || { echo "FAIL: a summary without skips: $none"; fail=1; }
[ "$fail" -eq 0 ] && echo "skip summary: grouped as expected"
exit "$fail"
