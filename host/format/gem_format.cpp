// SPDX-License-Identifier: MIT
#include "gem_format.h"

#include <algorithm>

namespace qf::format {

// Converts image headers between ImgHeader fields and big-endian words, and derives row sizes and
// the start of the coded data from header values. Writing goes through putWord and reading through
// headerWord, so each direction fixes its byte order in one place. The functions keep no state
// between calls.
const std::array<Colour, 16> kGemColours = {{
    {255, 255, 255},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {0, 0, 255},
    {255, 0, 255},
    {0, 255, 255},
    {170, 170, 170},
    {85, 85, 85},
    {170, 0, 0},
    {0, 170, 0},
    {170, 170, 0},
    {0, 0, 170},
    {170, 0, 170},
    {0, 170, 170},
    {0, 0, 0},
}};

namespace {

void putWord(Bytes& out, std::uint16_t w) {
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
}

}  // namespace

void writeHeader(const ImgHeader& h, Bytes& out) {
    for (std::uint16_t w : {h.version, h.headerWords, h.planes, h.patternLen, h.pixelWidthUm, h.pixelHeightUm,
                            h.width, h.height})
        putWord(out, w);
    // A colour word that is set goes out whatever headerWords says, moving extraWords one word on.
    if (h.colourWord || h.headerWords == 9) putWord(out, h.colourWord.value_or(0));
    for (std::uint16_t w : h.extraWords) putWord(out, w);
}

Bytes headerBytes(const ImgHeader& header) {
    Bytes out;
    writeHeader(header, out);
    return out;
}

std::uint16_t headerWord(std::span<const std::uint8_t> file, std::size_t i) {
    // Each byte is checked alone: in a 3-byte file, word 1 keeps its real high byte and gets 0xFF
    // as its low one.
    const unsigned high = 2 * i < file.size() ? file[2 * i] : 0xFF;
    const unsigned low = 2 * i + 1 < file.size() ? file[2 * i + 1] : 0xFF;
    return static_cast<std::uint16_t>(high << 8 | low);
}

ImgHeader readHeader(std::span<const std::uint8_t> file) {
    auto word = [&](std::size_t i) { return headerWord(file, i); };
    ImgHeader h;
    h.version = word(0);
    h.headerWords = word(1);
    h.planes = word(2);
    h.patternLen = word(3);
    h.pixelWidthUm = word(4);
    h.pixelHeightUm = word(5);
    h.width = word(6);
    h.height = word(7);
    // Other lengths leave colourWord empty, and extraWords is not filled at all, so writing back a
    // longer header yields just eight words.
    if (h.headerWords == 9) h.colourWord = word(8);
    return h;
}

std::size_t planeRowBytes(std::uint16_t width) { return (static_cast<std::size_t>(width) + 7) / 8; }

std::size_t chunkyRowBytes(std::uint16_t width, unsigned planes, bool ximg) {
    // Width 10 at 24 planes gives 16 pixels, 48 bytes, with ximg and 30 bytes without.
    const std::size_t round = ximg && planes != 32 ? 8 : 1;
    return (std::size_t{width} + round - 1) / round * round * (planes / 8);
}

std::uint16_t lineBytes(std::uint16_t width, unsigned bitsPerPixel) {
    // The product needs 32 bits, but the result wraps at 65536: width 30000 at 24 bits gives
    // 90000, kept as 24464.
    auto bytes = static_cast<std::uint16_t>((std::uint32_t{width} * bitsPerPixel) >> 3);
    if (width % 8 != 0) bytes = static_cast<std::uint16_t>(bytes + 1);
    return bytes;
}

std::size_t codedDataStart(std::uint16_t headerWords, std::size_t fileSize) {
    if (headerWords == 9) return 18;
    if (headerWords < 9) return 16;
    // For 40 words, a 50-byte file gives 50 and a 10-byte file 16, so the start can lie past the
    // end.
    return std::max<std::size_t>(16, std::min<std::size_t>(std::size_t{2} * headerWords, fileSize));
}

}  // namespace qf::format
