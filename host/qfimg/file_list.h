// SPDX-License-Identifier: MIT
// --files-from: the names of a list, one a line, or each ending with a NUL
// byte (find -print0) with -0.
#pragma once

#include <string>
#include <vector>

namespace qfimg {

struct FileList {
    std::vector<std::string> names;
    std::string error;  // set when the list cannot be used; the message names it
    std::string note;   // what was dropped from line ends, when anything was
};

// Splits `bytes`, the list's contents, in the list's form. Empty entries are
// skipped. A line list loses carriage returns, spaces and tabs at its line
// ends (lists written on other systems, or by hand); a line list that holds
// a NUL byte is refused, since no file name has one. Every entry is a path:
// "-" comes back as "./-", the file of that name.
FileList splitFileList(const std::string& bytes, bool nulSeparated, const std::string& name);

// Reads the list `from` ("-" is standard input) and splits it.
FileList readFileList(const std::string& from, bool nulSeparated);

}  // namespace qfimg
