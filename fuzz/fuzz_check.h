// SPDX-License-Identifier: MIT
// The checks of the fuzz programs: a failed one prints what did not hold and
// aborts, which libFuzzer reports as a crash, with the input. A program
// names its checks by defining QF_CHECK_SCOPE (a string) before its first
// QF_CHECK.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qffuzz {

[[noreturn]] inline void checkFailed(const char* scope, const char* what) {
    std::fprintf(stderr, "%s check failed: %s\n", scope, what);
    std::abort();
}

}  // namespace qffuzz

#define QF_CHECK(cond, what)                                      \
    do {                                                          \
        if (!(cond)) ::qffuzz::checkFailed(QF_CHECK_SCOPE, what); \
    } while (0)
