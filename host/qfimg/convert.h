// SPDX-License-Identifier: MIT
// One file through the picture reader into one output, and the messages
// qfimg gives for what the reader refuses or warns of.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image_writer.h"
#include "img_variant.h"
#include "output_file.h"
#include "palette_file.h"
#include "progress.h"
#include "qf_reader/picture_reader.h"

namespace qfimg {

constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{256} << 20;  // 256 megapixels

// What --planes, --variant and --pixel-size ask of GEM IMG output.
struct ImgOptions {
    qf::format::VariantRequest variant;
    std::uint16_t pixelWidthUm = 0, pixelHeightUm = 0;  // 0: the input's, else 85 x 85
    bool operator==(const ImgOptions&) const = default;
};

// The options of convert and info.
struct Options {
    std::string format;
    bool force = false;
    bool strict = false;
    bool noClobber = false;
    bool quiet = false;
    bool nulSeparated = false;  // --files-from: names end with NUL, not with a line end
    bool recursive = false;     // folders among the inputs: the GEM IMG files under them
    std::uint64_t maxPixels = kDefaultMaxPixels;
    PngCompression compression;
    PaletteChoice palette;     // --palette
    bool square = false;       // --square: convert to square pixels
    bool showPalette = false;  // info: print the palette's entries (--palette, -v)
    ImgOptions img;
    bool operator==(const Options&) const = default;
};

using ModulePtr = std::shared_ptr<const qf::reader::Module>;
// The module, loaded when first needed (once, whichever thread asks first):
// after the arguments are checked, so that a usage error is reported as one
// whatever the module.
using ModuleSource = std::function<ModulePtr()>;

// Opens `path` for convert (`convert` true: files the module shows only in
// part are refused unless --force, always with --strict) or for info;
// null with the outcome's error set when it is refused. The reader's
// warnings go into the outcome.
std::unique_ptr<qf::reader::Picture> openPicture(const ModulePtr& module, const std::string& path,
                                                 const Options& opt, bool convert, Outcome& outcome);

// One GEM IMG file into `outPath`, its rows through `format`'s writer.
Outcome convertOne(const ModuleSource& module, const std::string& inPath, const std::string& outPath,
                   OutputFormat format, const Options& opt, const std::vector<FileId>& inputs);

}  // namespace qfimg
