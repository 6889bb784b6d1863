// SPDX-License-Identifier: MIT
#include "shell_case.h"

namespace tooltest {

// Turns a test's command into one shell line run inside a scratch folder, and cuts captured output
// into lines.
RunResult shellIn(const ScratchDir& dir, const std::string& command) {
    std::string line = command;
    for (std::size_t at; (at = line.find("{q}")) != std::string::npos;)
        line.replace(at, 3, quote(QF_QFIMG_PATH));
    return shell("cd " + quote(dir.dir()) + " && exec </dev/null && " + line);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, nl; start < text.size(); start = nl + 1) {
        nl = text.find('\n', start);
        // A last line without a line end still counts, while a final line end adds no empty line.
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

}  // namespace tooltest
