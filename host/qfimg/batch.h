// SPDX-License-Identifier: MIT
// qfimg convert: IN OUT, or every input into a folder, as many at a time as
// there are cores, one outcome line per failed file and a summary.
#pragma once

#include <string>
#include <vector>

#include "convert.h"
#include "convert_plan.h"

namespace qfimg {

constexpr int kUsage = 2;

unsigned coreCount();

// The exit status: 0 or 1 (kUsage for an empty list). A batch stopped by a
// signal says so in its summary and ends with that signal.
int runSingle(const ModuleSource& module, const ConvertPlan& plan);
int runBatch(const ModuleSource& module, const ConvertPlan& plan);

}  // namespace qfimg
