// SPDX-License-Identifier: MIT
// qfimg's command line, read in one pass over one table of options. Options
// may stand anywhere: before or after the command and the files, and
// `convert` may be left out (`qfimg -f pbm IN OUT`). Usage errors are said in
// qfimg's own words, naming the option as typed and the one that was likely
// meant.
#pragma once

#include <string>
#include <vector>

#include "convert.h"

namespace qfimg {

enum class Command { None, Convert, Info };

struct CommandLine {
    Command command = Command::None;
    bool help = false;
    bool helpAll = false;
    bool version = false;
    std::string modulePath;
    std::vector<std::string> files;
    std::string outDir;
    std::string filesFrom;
    unsigned jobs = 0;  // 0: as many as there are cores
    bool json = false;
    Options opt;
};

// The arguments after the program's name. False with `error` set (one line,
// without "qfimg: " and line end) for a usage error.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error);

// What --help prints: qfimg's short forms, commands and own options
// (Command::None), or one command's options; with `all` every command's.
std::string helpText(Command command, bool all);

}  // namespace qfimg
