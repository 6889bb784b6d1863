// SPDX-License-Identifier: MIT
// Facts of the GEM Bitmap (IMG) format that the tools, the encoder, the tests,
// the fuzzer and the benchmarks share: the header words, their reading and
// writing, and the sizes of coded rows and decoded lines. The module has its
// own reading of them; this is the host side's.
//
// Header words are big-endian 16-bit numbers: version, header length in
// words, planes, pattern length, pixel width and height in micrometres,
// width in pixels, height in lines, then (with a header length of 9) the
// colour word, whose bit 0 chooses 8-bit indexed over 24-bit pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qf::format {

using Bytes = std::vector<std::uint8_t>;

// The bytes readHeader looks at: eight words and the colour word.
inline constexpr std::size_t kHeaderPrefixBytes = 18;

struct ImgHeader {
    std::uint16_t version = 1;
    std::uint16_t headerWords = 8;
    std::uint16_t planes = 1;
    std::uint16_t patternLen = 2;
    std::uint16_t pixelWidthUm = 85;  // 85 um = 298 dpi; 254 um = 100 dpi
    std::uint16_t pixelHeightUm = 85;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // The ninth word. Read when the header length is 9; written when set, and
    // as 0 when the header length is 9 and it is not.
    std::optional<std::uint16_t> colourWord = std::nullopt;
    std::vector<std::uint16_t> extraWords = {};  // written after the ninth word
};

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

// GEM's own 16 colours, entry f for plane value f, as PC GEM's VGA and EGA
// drivers show them: 0 white; 1 to 6 red, green, yellow, blue, magenta,
// cyan at 255; 7 light grey (170); 8 dark grey (85); 9 to 14 the six
// colours at 170; 15 black. Plain files of 2 to 4 planes are shown in them.
extern const std::array<Colour, 16> kGemColours;

// Appends the header's words to `out`: eight, then the colour word (see
// above), then extraWords. Nothing is checked, so a header may disagree with
// its own length on purpose.
void writeHeader(const ImgHeader& header, Bytes& out);

// The header's words alone: a file of a header and no data.
Bytes headerBytes(const ImgHeader& header);

// Header word `index` of `file`; bytes past its end read as 0xFF, as a
// reader at the end of the data sees them.
std::uint16_t headerWord(std::span<const std::uint8_t> file, std::size_t index);

// The header words at the start of `file`, each as headerWord reads it.
ImgHeader readHeader(std::span<const std::uint8_t> file);

// Bytes of one coded row of a plane (or of a bilevel image): ceil(width / 8).
std::size_t planeRowBytes(std::uint16_t width);

// Bytes of one coded row of chunky pixels of 16, 24 or 32 planes (one row a
// scan line). With an XIMG header 16- and 24-bit rows hold the width rounded
// up to 8 pixels (so the Atari desktop that these files were made for reads
// them), 32-bit rows the width itself; without one (16 or 24 planes) rows
// hold the width itself.
std::size_t chunkyRowBytes(std::uint16_t width, unsigned planes, bool ximg = true);

// Bytes of one decoded line at `bitsPerPixel`, in 16 bits: width x depth / 8,
// plus one whenever the width is not a multiple of 8 (at every depth).
std::uint16_t lineBytes(std::uint16_t width, unsigned bitsPerPixel);

// Where the coded data of a file of `fileSize` bytes begins: after 8 header
// words, 9 for a header length of 9, all of a longer header as far as the
// file holds it.
std::size_t codedDataStart(std::uint16_t headerWords, std::size_t fileSize);

}  // namespace qf::format
