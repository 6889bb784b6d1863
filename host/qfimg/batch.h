// SPDX-License-Identifier: MIT
// qfimg convert: IN OUT, or every input into a folder, as many at a time as
// there are cores, one outcome line per failed file and a summary.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "convert.h"

namespace qfimg {

constexpr int kUsage = 2;

// The module, loaded when first needed: after the arguments are checked, so
// that a usage error is reported as one whatever the module.
using ModuleSource = std::function<ModulePtr()>;

unsigned coreCount();

// The exit status: 0, 1 or kUsage.
int runConvert(const ModuleSource& module, std::vector<std::string> files, const std::string& outDir,
               const std::string& filesFrom, const Options& opt, unsigned jobs);

}  // namespace qfimg
