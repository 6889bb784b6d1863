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
// They are compiled into the build of qfimg that the tests run
// (QFIMG_TEST_HOOKS), not into the one that is installed.
#pragma once

namespace qfimg::testhook {

#ifdef QFIMG_TEST_HOOKS
void stopAt(const char* point);
bool fails(const char* what);
#else
inline void stopAt(const char*) {}
inline bool fails(const char*) { return false; }
#endif

}  // namespace qfimg::testhook
