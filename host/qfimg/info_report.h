// SPDX-License-Identifier: MIT
// qfimg info: for each file its header words as the file holds them, the
// variant they make, the palette and its source, the pixel aspect and what
// will be shown, as text or as one line of JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch.h"
#include "qf_reader/picture_reader.h"

namespace qfimg {

struct InfoReport {
    std::string file;
    std::uint64_t fileSize = 0;
    qf::reader::PictureInfo picture;
    bool showPalette = false;  // the text lists the palette's entries (JSON always holds them)
};

// Several lines, each ending in a newline.
std::string infoText(const InfoReport& report);
// One JSON object on one line, with its newline. File names that are not
// UTF-8 have such bytes replaced by U+FFFD.
std::string infoJson(const InfoReport& report);

// The line for a file that cannot be described: {"file": ..., "error": ...}.
std::string infoErrorJson(const std::string& file, const std::string& error);

// The exit status: 0, 1 or kUsage.
int runInfo(const ModuleSource& module, const std::vector<std::string>& paths, bool json, const Options& opt);

}  // namespace qfimg
