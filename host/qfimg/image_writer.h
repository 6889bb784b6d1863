// SPDX-License-Identifier: MIT
// Output of a decoded picture, line by line: PNG (png_encoder.h), and the
// netpbm formats. A writer never holds the whole image; it writes to the
// stream it is given (see output_file.h for where that stream goes).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "qf_reader/picture_reader.h"

namespace qfimg {

// Img: GEM IMG, written by img_output.h, not by an ImageWriter.
enum class OutputFormat { Png, Pnm, Pbm, Pgm, Ppm, Pam, Img };

// Each format's name, extension and writer: output_formats.h.
// Writes a picture's rows in one format, as they come. It reports its
// failure through error().
class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // Before the first row: the picture's size, layout, palette, resolution.
    virtual bool start(const qf::reader::PictureInfo& info) = 0;
    // One row of info.rowBytes() bytes, in order.
    virtual bool row(const std::uint8_t* pixels) = 0;
    // Ends the file (after the last row); false with error() set otherwise.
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
    // How many stripes of a large picture are deflated at once (threads).
    unsigned threads = 1;
    bool operator==(const PngCompression&) const = default;
};
// Reads "fast", "default", "best" or a level 0 to 9; false otherwise.
bool compressionFromName(const std::string& name, PngCompression& compression);

// The writers of output_formats.h's table: PNG, and the netpbm `format`.
std::unique_ptr<ImageWriter> makePngWriter(OutputFormat format, std::FILE* out, PngCompression compression);
std::unique_ptr<ImageWriter> makePnmWriter(OutputFormat format, std::FILE* out, PngCompression compression);

// A picture of black and white alone (1-bit rows, 0 black, 1 white): the
// only kind that PBM holds (PGM holds others as their luma).
bool isBilevel(const qf::reader::PictureInfo& info);
// The name of a row layout ("bilevel", "16-colour planar", ...) and the
// module's format code for it.
const char* formatName(qf::reader::PixelLayout layout);
std::uint32_t formatCode(qf::reader::PixelLayout layout);

}  // namespace qfimg
