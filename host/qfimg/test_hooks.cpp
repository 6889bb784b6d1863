// SPDX-License-Identifier: MIT
#include "test_hooks.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace qfimg::testhook {

namespace {

std::string setting(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

}  // namespace

void stopAt(const char* point) {
    static const std::string stop = setting("QFIMG_TEST_STOP");
    if (!stop.empty() && stop == point) std::raise(SIGSTOP);
}

bool fails(const char* what) {
    // Commas at both ends make only whole items match: `threads,tmpfile` becomes
    // `,threads,tmpfile,`, which holds `,tmpfile,` but not `,tmp,`. Unset or empty gives `,,`,
    // whose size of 2 means nothing fails.
    static const std::string fail = "," + setting("QFIMG_TEST_FAIL") + ",";
    return fail.size() > 2 && fail.find("," + std::string(what) + ",") != std::string::npos;
}

}  // namespace qfimg::testhook
