// SPDX-License-Identifier: MIT
#include "output_formats.h"

#include "img_output.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace qfimg {

namespace {

// One constant table answers each query here: the lookups scan it from the top and hand out a
// span, reference or pointer into it, valid for the whole run. Its names and extensions must stay
// in lower case, because a search by text lowers only the text asked for.
constexpr OutputFormatEntry kFormats[] = {
    {OutputFormat::Png, "png", ".png", nullptr, "PNG, in the picture's own depth and palette", makePngWriter,
     convertOne},
    {OutputFormat::Pnm, "pnm", ".pnm", nullptr, "netpbm: PBM for black and white pictures, else PPM",
     makePnmWriter, convertOne},
    {OutputFormat::Pbm, "pbm", ".pbm", nullptr, "netpbm bitmap (black and white pictures only)",
     makePnmWriter, convertOne},
    {OutputFormat::Pgm, "pgm", ".pgm", nullptr, "netpbm greymap: colour pictures as their luma",
     makePnmWriter, convertOne},
    {OutputFormat::Ppm, "ppm", ".ppm", nullptr, "netpbm pixmap, RGB", makePnmWriter, convertOne},
    {OutputFormat::Pam, "pam", ".pam", nullptr, "netpbm arbitrary map: BLACKANDWHITE or RGB", makePnmWriter,
     convertOne},
    {OutputFormat::Img, "img", ".img", ".ximg",
     "GEM IMG, from PNG, netpbm or GEM IMG input: the smallest file of the variant its colours call for",
     nullptr, convertToImg},
};

}  // namespace

std::span<const OutputFormatEntry> outputFormats() { return kFormats; }

const OutputFormatEntry& outputFormat(OutputFormat format) {
    // The result is dereferenced without a check against the end, so each OutputFormat value
    // passed in needs an entry in the table.
    return *std::find_if(std::begin(kFormats), std::end(kFormats),
                         [format](const OutputFormatEntry& e) { return e.format == format; });
}

const OutputFormatEntry* findOutputFormat(std::string name) {
    // Going through unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which is undefined.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto* e =
        std::find_if(std::begin(kFormats), std::end(kFormats), [&name](const OutputFormatEntry& f) {
            // The null test must come first: comparing a std::string with a null pointer is
            // undefined.
            return name == f.name || name == f.extension ||
                   (f.otherExtension != nullptr && name == f.otherExtension);
        });
    return e == std::end(kFormats) ? nullptr : e;
}

std::string outputFormatNames() {
    std::string names;
    const std::size_t n = std::size(kFormats);
    // The first name gets no separator, even when it is also the last; with seven entries, i = 6
    // gives " and img".
    for (std::size_t i = 0; i < n; ++i)
        names += (i == 0 ? "" : i + 1 == n ? " and " : ", ") + std::string(kFormats[i].name);
    return names;
}

}  // namespace qfimg
