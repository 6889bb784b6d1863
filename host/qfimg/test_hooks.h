// SPDX-License-Identifier: MIT
// Hooks for qfimg's own tests, set in the environment and read once:
//   QFIMG_TEST_STOP=POINT  the program stops itself (SIGSTOP) each time it
//                          passes POINT, so that a test can kill it there, or
//                          change files and let it go on (SIGCONT). The points:
//                          first-row (a picture's first row is written),
//                          written (the picture is whole in its temporary file,
//                          the destination untouched), copying (in-place: part
//                          of the picture is copied over the destination),
//                          copied (in-place: all of it, the spare copy not yet
//                          removed).
//   QFIMG_TEST_FAIL=WHAT,...  makes `threads` (every extra worker) or
//                          `tmpfile` (temporary files without a name) fail, as
//                          they do under a memory limit or on some file systems.
// Unset, each costs a comparison.
#pragma once

namespace qfimg::testhook {

void stopAt(const char* point);
bool fails(const char* what);

}  // namespace qfimg::testhook
