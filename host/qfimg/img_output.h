// SPDX-License-Identifier: MIT
// qfimg's GEM IMG output: a PNG, netpbm or GEM IMG picture written as the
// smallest GEM IMG file of the variant its colours call for (or the one
// asked for), through the same destinations as every conversion.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "convert.h"
#include "output_file.h"

namespace qfimg {

// Reads "plain" or "ximg"; false otherwise.
bool variantFromName(const std::string& name, qf::format::HeaderChoice& choice);
// Reads "W,H" in micrometres (1 to 65535 each), or one number for both.
bool pixelSizeFromText(const std::string& text, std::uint16_t& width, std::uint16_t& height);

// The module is asked for only when the input is GEM IMG. `format` is
// OutputFormat::Img: every format's converter takes the same arguments.
Outcome convertToImg(const std::function<ModulePtr()>& module, const std::string& inPath,
                     const std::string& outPath, OutputFormat format, const Options& opt,
                     const std::vector<FileId>& inputs);

}  // namespace qfimg
