// SPDX-License-Identifier: MIT
// What a convert command line comes to, before anything is read or written:
// one file into one output, or a batch of files into a folder, and the
// format. The habits it serves: IN OUT, IN alone into a pipe, IN... FOLDER.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "image_writer.h"

namespace qfimg {

struct ConvertPlan {
    enum class Kind { Single, Batch } kind = Kind::Single;
    std::string input;                // Single: "-" is standard input
    std::string output;               // Single: "-" is standard output
    std::vector<std::string> inputs;  // Batch: the files and folders named
    std::string outDir;               // Batch
    std::string filesFrom;            // Batch: the list, when there is one
    OutputFormat format = OutputFormat::Png;
    unsigned jobs = 1;
    Options opt;
    bool operator==(const ConvertPlan&) const = default;
};

// False with `error` set (one line) for a usage error. Reads which outputs
// are folders; `stdoutIsTerminal` says where standard output goes.
bool resolveConvert(const CommandLine& line, bool stdoutIsTerminal, ConvertPlan& plan, std::string& error);

// info's files: at least one, standard input at most once.
bool resolveInfo(const CommandLine& line, std::string& error);

}  // namespace qfimg
