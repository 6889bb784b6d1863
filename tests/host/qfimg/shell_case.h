// SPDX-License-Identifier: MIT
// Command lines of qfimg as a user types them, run in a scratch folder.
#pragma once

#include <string>

#include "tool_support.h"

namespace tooltest {

// Runs `command` through the shell in `dir`, with `{q}` standing for the
// built qfimg. Standard input is /dev/null unless the command redirects it.
RunResult shellIn(const ScratchDir& dir, const std::string& command);

// The lines of `text`, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace tooltest
