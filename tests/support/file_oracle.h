// SPDX-License-Identifier: MIT
// What opening a file must give, worked out by the host from the bytes that
// its own I/O object delivers, without looking at the module's record: the
// header fields, the output format, the resolutions, the line size, the
// line buffer's size, where the coded data begins, and the palette that the
// section start sends.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gem_format.h"
#include "qf_img/records.h"
#include "support/agreed_facts.h"
#include "support/reference_decoder.h"

namespace qftest {

struct ExpectedOpen {
    std::uint16_t headerWords = 0, planes = 0, patternLen = 0, width = 0, height = 0, colourWord = 5;
    std::uint32_t format = 0, bitsPerPixel = 0, horzDpi = 0, vertDpi = 0;
    std::int16_t skipHalf = 0;
    std::uint16_t lineBytes = 0;
    std::uint32_t lineBufferSize = 0;
    std::size_t dataStart = 0;    // where the coded data begins (qf::format::codedDataStart)
    std::size_t headerTakes = 0;  // byte takes that open makes
    std::vector<Rgb> palette;     // empty when the format has none
};

inline std::uint32_t dpiOf(std::uint16_t micrometres) {
    return micrometres == 0 ? 300u : 25400u / micrometres;
}

// `stream` is what the host's reads deliver from position 0 on; past its
// end every byte reads as 0xFF.
inline ExpectedOpen expectOpen(std::span<const std::uint8_t> stream) {
    const qf::format::ImgHeader h = qf::format::readHeader(stream);
    ExpectedOpen e;
    e.headerWords = h.headerWords;
    e.planes = h.planes;
    e.patternLen = h.patternLen;
    e.horzDpi = dpiOf(h.pixelWidthUm);
    e.vertDpi = dpiOf(h.pixelHeightUm);
    e.width = h.width;
    e.height = h.height;
    e.skipHalf = e.planes == 8 ? 1 : 0;
    if (h.colourWord) e.colourWord = *h.colourWord;
    if (e.planes == 1) {
        e.format = FormatBilevel;
        e.bitsPerPixel = 1;
    } else if (e.headerWords == 9) {
        const bool indexed = (e.colourWord & 1u) != 0;
        e.format = indexed ? FormatIndexed8 : FormatRgb24;
        e.bitsPerPixel = indexed ? 8 : 24;
    } else {
        e.format = FormatPlanar4;
        e.bitsPerPixel = 4;
    }
    e.lineBytes = qf::format::lineBytes(e.width, e.bitsPerPixel);
    // Pattern length x height x line size, wrapping at 32 bits, held between
    // the larger of 8192 and one line, and 65536.
    const std::uint32_t product = std::uint32_t{e.patternLen} * std::uint32_t{e.height} * e.lineBytes;
    const std::uint32_t floor = e.lineBytes > 8192 ? e.lineBytes : 8192u;
    e.lineBufferSize = product > 65536u ? 65536u : product;
    if (e.lineBufferSize < floor) e.lineBufferSize = floor;
    // A longer header that runs past the end of the data ends with the take
    // that finds the end (none when the eight words already ran past it).
    e.dataStart = qf::format::codedDataStart(e.headerWords, stream.size());
    e.headerTakes = e.dataStart;
    if (e.headerWords > 9 && 2u * e.headerWords > stream.size())
        e.headerTakes = stream.size() >= 16 ? stream.size() + 1 : 16;
    if (e.format == FormatIndexed8) e.palette.assign(kFixedPalette.begin(), kFixedPalette.end());
    if (e.format == FormatPlanar4) e.palette.assign(kPlanarPalette.begin(), kPlanarPalette.end());
    return e;
}

// The reference decoder's set-up from these expectations, not from the
// module's record.
inline ReferenceDecoder::Setup decoderSetup(const ExpectedOpen& e) {
    ReferenceDecoder::Setup setup;
    setup.fourPlane = e.format == FormatPlanar4;
    setup.lineBytes = e.lineBytes;
    setup.patternLen = e.patternLen;
    setup.height = e.height;
    setup.skipHalf = e.skipHalf;
    setup.halfToggle = 0;
    setup.planes = e.planes;
    return setup;
}

// The reference decoder as these expectations set it up on the coded data
// of `stream`.
inline ReferenceDecoder referenceDecoder(const ExpectedOpen& e, const std::vector<std::uint8_t>& stream) {
    const std::size_t start = std::min(e.dataStart, stream.size());
    return {decoderSetup(e), {stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end()}};
}

}  // namespace qftest
