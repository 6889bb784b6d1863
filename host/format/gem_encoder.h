// SPDX-License-Identifier: MIT
// The encoder: writes GEM Bitmap (IMG) files for tests, samples, fuzz seeds
// and benchmarks.
//
// Two levels:
//  - ImgHeader + LineCoder: the header words and the coding operations one by
//    one, exactly as asked for (nothing is checked beyond what the operation's
//    byte layout needs), to build well-formed and deliberately odd files alike.
//  - encodeRows / encodeBilevel / encodePlanar: whole images, coded row by row
//    with sensibly chosen runs (solid runs for stretches of 0x00 and 0xFF,
//    pattern runs for repeated byte groups, literal runs otherwise, and a
//    vertical replication record for identical consecutive rows).
//
// File conventions: header words are big-endian; in a bilevel file a set bit
// is black; in a planar file plane k of a pixel is bit k of its plane value f,
// plane 0 first in every scan line; the leftmost pixel is bit 7 of a row's
// first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gem_format.h"

namespace qf::format {

// Coding operations, appended to a byte vector. The counts are the file's
// own: the caller splits longer stretches (see the limits per operation).
class LineCoder {
public:
    explicit LineCoder(Bytes& out) : out_(out) {}

    // Solid run of `count` bytes (1..127) of 0xFF when `set`, else 0x00.
    LineCoder& solid(bool set, unsigned count);
    // Literal run (bit string): 0x80, the count (0..255), the bytes.
    LineCoder& literal(std::span<const std::uint8_t> bytes);
    // Pattern run: 0x00, `count`, then the pattern bytes as given (a reader
    // takes patternLen of them). At the start of a row, count 0 reads as the
    // first two bytes of a vertical replication record.
    LineCoder& pattern(std::span<const std::uint8_t> pattern, std::uint8_t count);
    // Vertical replication record 0x00 0x00 0xFF count: the row that follows
    // stands for `count` identical rows. Belongs at the start of a scan line.
    LineCoder& replicate(std::uint8_t count);
    // Any bytes, for malformed input.
    LineCoder& raw(std::span<const std::uint8_t> bytes);

    // One row coded with chosen runs (no replication record); `patternLen`
    // 0 disables pattern runs, and patterns longer than 16 bytes are never
    // looked for.
    LineCoder& row(std::span<const std::uint8_t> bytes, std::uint16_t patternLen);

private:
    Bytes& out_;
};

enum class Replication {
    Auto,  // on, except for 8-plane images (see encodePlanar)
    On,
    Off,
};

struct EncodeOptions {
    Replication replication = Replication::Auto;
    // Code each scan line's rows (all its planes) as one stretch, so that
    // runs pass from the end of one row into the next. Readers that fill
    // rows in file order (the picture reader, FFmpeg) take such files as
    // meant; the module clips every run at the end of its row.
    bool runsAcrossRows = false;
};

// A whole byte-wise image: header, then `header.height` rows of `rowBytes`
// bytes each, taken from `pixels` (height * rowBytes bytes). Serves bilevel
// images and the 9-word 8- and 24-bit forms alike; rows are coded as given.
// For the 9-word forms the module's lines are one byte longer when the
// width is not a multiple of 8, and a plane count of 8 makes it skip every
// other line: use e.g. 16 or 24 planes there.
Bytes encodeRows(const ImgHeader& header, std::span<const std::uint8_t> pixels, std::size_t rowBytes,
                 const EncodeOptions& options = {});

// A bilevel bitmap, rows of planeRowBytes(width) bytes, 1 = black. The
// header's planes is set to 1 and width/height to the bitmap's.
Bytes encodeBilevel(std::uint16_t width, std::uint16_t height, std::span<const std::uint8_t> bits,
                    ImgHeader header = {}, const EncodeOptions& options = {});

// A planar image of 4 or 8 planes (or any count 1..8) from one plane value per
// pixel, width * height values, row by row. The header's planes, width and
// height are set from the arguments. Replication::Auto leaves replication
// records out of 8-plane images: a reader that splits the eight planes of a
// scan line into two four-plane lines counts a replicated line differently.
Bytes encodePlanar(std::uint16_t width, std::uint16_t height, unsigned planes,
                   std::span<const std::uint8_t> values, ImgHeader header = {},
                   const EncodeOptions& options = {});

// Header words of the extended headers, for ImgHeader::extraWords after the
// eight (set headerWords to 8 + their number; the palette-words form is
// ninthWordAndPaletteWords with headerWords 9 + entries).
// "XIMG", colour model 0, then each entry's red, green and blue, 0 to 1000.
struct Rgb1000 {
    std::uint16_t r, g, b;
};
std::vector<std::uint16_t> ximgWords(std::span<const Rgb1000> palette);
// "STTT", one word 0, then palette words 0x0RGB (three bits a channel).
std::vector<std::uint16_t> stttWords(std::span<const std::uint16_t> paletteWords);

// A true-colour XIMG picture of 16, 24 or 32 planes, chunky pixels, from
// red, green and blue bytes (width * height * 3): each scan line is one
// coded row of chunkyRowBytes (16 planes: RGB565, big-endian; 24 planes:
// R, G, B; 32 planes: 0, R, G, B); the padding is zero. Writes the 11-word XIMG header (colour model 0);
// planes, width and height are set from the arguments.
Bytes encodeChunky(std::uint16_t width, std::uint16_t height, unsigned planes,
                   std::span<const std::uint8_t> rgb, ImgHeader header = {},
                   const EncodeOptions& options = {});

// The chunky rows of such a picture, unpacked: `rowBytes` a row (at least
// the width's pixels), the padding zero. For rows of another width than
// chunkyRowBytes, such as those of a header without a tag.
Bytes chunkyRows(std::uint16_t width, std::uint16_t height, unsigned planes,
                 std::span<const std::uint8_t> rgb, std::size_t rowBytes);

// A true-colour TIMG picture of 15 planes from red, green and blue bytes
// (width * height * 3), the top 5 bits of each: plane k is bit k of the
// pixel value red | green << 5 | blue << 10, plane 0 first in every scan
// line. Writes the 11-word TIMG header; no replication records.
Bytes encodeTimg(std::uint16_t width, std::uint16_t height, std::span<const std::uint8_t> rgb,
                 ImgHeader header = {}, const EncodeOptions& options = {});

// Built-in pictures, deterministic. Each returns the whole file.
Bytes sampleChart();        // 640 x 400 bilevel test chart
Bytes sampleColourChart();  // 320 x 200, four planes, all 16 plane values
Bytes ditheredNoise(std::uint16_t width, std::uint16_t height, std::uint64_t seed = 1);
Bytes planarNoise(std::uint16_t width, std::uint16_t height, std::uint64_t seed = 1);

}  // namespace qf::format
