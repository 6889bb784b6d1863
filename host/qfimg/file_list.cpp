// SPDX-License-Identifier: MIT
#include "file_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace qfimg {

FileList splitFileList(const std::string& bytes, bool nulSeparated, const std::string& name) {
    FileList list;
    const char end = nulSeparated ? '\0' : '\n';
    if (!nulSeparated && bytes.find('\0') != std::string::npos) {
        list.error = name + ": the list holds a NUL byte; a list of NUL-ended names (find -print0) needs -0";
        return list;
    }
    std::size_t trimmed = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t stop = bytes.find(end, start);
        if (stop == std::string::npos) stop = bytes.size();
        std::string entry = bytes.substr(start, stop - start);
        start = stop + 1;
        if (!nulSeparated) {
            const std::size_t keep = entry.find_last_not_of("\r \t");
            const std::size_t size = keep == std::string::npos ? 0 : keep + 1;
            if (size != entry.size()) {
                ++trimmed;
                entry.resize(size);
            }
        }
        // Every entry is a path: "-" is the file of that name, not standard input.
        if (entry == "-") entry = "./-";
        if (!entry.empty()) list.names.push_back(std::move(entry));
    }
    if (trimmed != 0)
        list.note = name + ": carriage returns and blanks at the end of " + std::to_string(trimmed) +
                    (trimmed == 1 ? " line" : " lines") + " were dropped";
    return list;
}

FileList readFileList(const std::string& from, bool nulSeparated) {
    const std::string name = from == "-" ? "<stdin>" : from;
    std::ifstream file;
    if (from != "-") {
        file.open(from, std::ios::binary);
        if (!file) {
            FileList failed;
            failed.error = from + ": cannot open: " + std::strerror(errno);
            return failed;
        }
    }
    std::istream& in = from == "-" ? std::cin : file;
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) {
        FileList failed;
        failed.error = name + ": cannot read";
        return failed;
    }
    return splitFileList(bytes, nulSeparated, name);
}

}  // namespace qfimg
