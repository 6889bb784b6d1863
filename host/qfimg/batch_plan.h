// SPDX-License-Identifier: MIT
// Which files a batch converts and where each one's picture goes in the
// output folder: DIR/<name>.<ext> for a file; with -r the GEM IMG files
// under each folder named, at the same relative paths under DIR; the names
// of a list, when two of them share a base name, at their paths relative to
// the folder that holds them all. The same inputs always give the same
// outputs, so that a run with -n resumes an earlier one.
#pragma once

#include <string>
#include <vector>

namespace qfimg {

struct BatchJob {
    std::string input;
    std::string output;
    std::string error;  // refused before it is converted; the message names the input
};

// `named`: the inputs on the command line; `listed`: those of --files-from;
// `extension` that of the output format (".png").
std::vector<BatchJob> planBatch(const std::vector<std::string>& named, const std::vector<std::string>& listed,
                                const std::string& outDir, const std::string& extension, bool recursive);

}  // namespace qfimg
