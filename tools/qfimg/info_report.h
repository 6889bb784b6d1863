// SPDX-License-Identifier: MIT
// What `qfimg info` prints about one file: its header words as the file
// holds them and what the module makes of them, as text or as one line of
// JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input_file.h"
#include "module_host.h"

namespace qfimg {

struct InfoReport {
    std::string file;
    std::uint64_t fileSize = 0;
    ImgHeader header;
    ImageInfo image;                   // as the module announced it
    std::vector<std::string> remarks;  // how the module shows it only in part, if it does
};

// Several lines, each ending in a newline.
std::string infoText(const InfoReport& report);
// One JSON object on one line, with its newline. File names that are not
// UTF-8 have such bytes replaced by U+FFFD.
std::string infoJson(const InfoReport& report);

}  // namespace qfimg
