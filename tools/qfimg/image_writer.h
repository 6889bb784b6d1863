// SPDX-License-Identifier: MIT
// Output of a decoded picture, line by line: PNG through libpng, and the
// netpbm formats. A writer never holds the whole image; it writes to the
// stream it is given (see output_file.h for where that stream goes).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "module_host.h"

namespace qfimg {

enum class OutputFormat { Png, Pnm, Pbm, Pgm, Ppm, Pam };

// The format named by a --format value or a file extension ("png", ".ppm");
// false when it names none.
bool formatFromName(std::string name, OutputFormat& format);
const char* extensionOf(OutputFormat format);

// A consumer of the module's lines that writes them in one format. It
// reports its failure through error().
class ImageWriter : public LineConsumer {
public:
    // Ends the file (after the last line); false with error() set otherwise.
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

// How hard PNG output is compressed: Fast, Default and Best pick zlib's
// level and strategy per kind of picture (bilevel, 16 colours, 256 colours,
// RGB); a level 0 to 9 uses that level with zlib's default strategy.
struct PngCompression {
    enum Preset { Fast, Default, Best, Level } preset = Default;
    int level = -1;  // Level only
};
// Reads "fast", "default", "best" or a level 0 to 9; false otherwise.
bool compressionFromName(const std::string& name, PngCompression& compression);
// Applies to every PNG writer made afterwards (set once, before converting).
void setPngCompression(PngCompression compression);

std::unique_ptr<ImageWriter> makeWriter(OutputFormat format, std::FILE* out);

// Output pixels are the module's: 1-bit lines with 0 = black (every bit of
// the file inverted), 4- and 8-bit lines indexing the palette the module
// sent, 24-bit lines as red, green, blue bytes.
const char* formatName(std::uint32_t hdrFormat);

}  // namespace qfimg
