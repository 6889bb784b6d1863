// SPDX-License-Identifier: MIT
#include "header_facts.h"

#include <algorithm>
#include <cstring>

namespace qf::reader {

using qf::format::headerWord;

namespace {

// The header words the reader looks at: the longest palette header is
// 11 + 3 x 256 words.
constexpr std::size_t kMaxHeaderBytes = std::size_t{2} * 2048;

// An XIMG palette value (0 to 1000) as a channel; values past 1000 carry
// into the channel before, as the bytes of one packed 0xRRGGBB value.
Rgb ximgColour(unsigned r, unsigned g, unsigned b) {
    const auto scale = [](unsigned v) { return (v * 51 + 100) / 200; };
    const std::uint32_t packed = scale(r) << 16 | scale(g) << 8 | scale(b);
    return {static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
            static_cast<std::uint8_t>(packed)};
}

// A palette word 0x0RGB with three bits a channel, v of 7 shown as
// round(v x 255 / 7): 7 is full intensity, as on the Atari ST's screen.
Rgb rgbWordColour(std::uint16_t v) {
    const auto channel = [](unsigned c) { return static_cast<std::uint8_t>(((c & 7u) * 255 + 3) / 7); };
    return {channel(v >> 8), channel(v >> 4), channel(v)};
}

std::vector<Rgb> rgbWordPalette(const std::vector<std::uint8_t>& b, std::size_t firstWord, unsigned entries) {
    std::vector<Rgb> palette;
    for (unsigned e = 0; e < entries; ++e) palette.push_back(rgbWordColour(headerWord(b, firstWord + e)));
    return palette;
}

std::string tooShort(const char* tag, std::uint16_t words, unsigned entries) {
    return std::string("its ") + tag + " header of " + std::to_string(words) +
           " words is too short for the " + std::to_string(entries) + "-entry palette its tag announces";
}

}  // namespace

HeaderFacts readHeaderFacts(const InputFile& in) {
    std::vector<std::uint8_t> b(kMaxHeaderBytes);
    const long got = in.readAt(b.data(), static_cast<std::uint32_t>(b.size()), 0);
    b.resize(got > 0 ? static_cast<std::size_t>(got) : 0);  // a short or failed read: the rest reads as 0xFF

    HeaderFacts f;
    f.header = qf::format::readHeader(b);
    const ImgHeader& h = f.header;
    const std::size_t words = std::min<std::size_t>(h.headerWords, b.size() / 2);
    char tag[5] = {};
    if (h.headerWords >= 11 && b.size() >= 20) std::memcpy(tag, b.data() + 16, 4);
    const unsigned entries = h.planes >= 1 && h.planes <= 8 ? 1u << h.planes : 0;

    if (h.headerWords == 9) {
        f.variant = Variant::NineWord;
    } else if (std::strcmp(tag, "XIMG") == 0) {
        // Word 10 is the colour model; entry f's red, green and blue follow.
        f.variant = Variant::Ximg;
        if (entries != 0 && words >= 11 + 3 * entries) {
            for (unsigned e = 0; e < entries; ++e)
                f.filePalette.push_back(ximgColour(headerWord(b, 11 + 3 * e), headerWord(b, 12 + 3 * e),
                                                   headerWord(b, 13 + 3 * e)));
        } else if (entries != 0) {
            f.paletteNote = tooShort("XIMG", h.headerWords, entries);
        }
    } else if (std::strcmp(tag, "STTT") == 0) {
        // Word 10, then 2^planes palette words.
        f.variant = Variant::Sttt;
        if (h.planes != 1 && h.planes != 2 && h.planes != 4 && h.planes != 8)
            f.paletteNote =
                "its STTT palette is known for 1, 2, 4 and 8 planes only, not " + std::to_string(h.planes);
        else if (words >= 11 + entries)
            f.filePalette = rgbWordPalette(b, 11, entries);
        else
            f.paletteNote = tooShort("STTT", h.headerWords, entries);
    } else if (std::strcmp(tag, "TIMG") == 0) {
        f.variant = Variant::Timg;
    } else if (h.planes >= 1 && h.planes <= 4 && words == h.headerWords &&
               ((h.planes >= 2 && h.headerWords == 9 + entries) || h.headerWords == 25)) {
        // Word 8 is skipped; the palette words follow: 2^planes of them, or
        // 16 in a 25-word header, whose first 2^planes colour the picture.
        f.variant = Variant::PaletteWords;
        f.filePalette = rgbWordPalette(b, 9, entries);
    }
    return f;
}

std::string identify(std::uint64_t fileSize, const ImgHeader& h) {
    if (fileSize < 16) return "too short for a GEM IMG header (" + std::to_string(fileSize) + " bytes)";
    // GEM IMG headers are 8 words, 9 with a colour word, longer with the
    // extensions that carry a palette; anything else is not this format.
    if (h.headerWords < 8 || h.headerWords > 2048)
        return "header length " + std::to_string(h.headerWords) + " words is not that of a GEM IMG file";
    if (std::uint64_t{h.headerWords} * 2 > fileSize)
        return "header of " + std::to_string(h.headerWords) + " words is longer than the file";
    // Bit planes 1 to 8; 15, 16, 24 and 32 for the true-colour forms.
    if (!((h.planes >= 1 && h.planes <= 8) || h.planes == 15 || h.planes == 16 || h.planes == 24 ||
          h.planes == 32))
        return "plane count " + std::to_string(h.planes) + " is not that of a GEM IMG file";
    if (h.width == 0 || h.width > 32767 || h.height == 0 || h.height > 32767)
        return "implausible size " + std::to_string(h.width) + " x " + std::to_string(h.height);
    return {};
}

Plan planFor(const HeaderFacts& f) {
    const ImgHeader& h = f.header;
    const std::string planes = std::to_string(h.planes) + " planes";
    if (h.headerWords == 9) {
        if (h.planes == 1) return {};
        // The ninth word chooses one of the module's own byte-wise layouts,
        // whatever the file's planes hold.
        std::string what =
            "a 9-word header with " + planes + ": the module reads the data as " +
            (h.colourWord.value_or(0) & 1u ? "8-bit indexed pixels (one byte a pixel, 16 colours)"
                                           : "24-bit RGB pixels (three bytes a pixel)") +
            ", not as the file's own colour layout";
        if (h.planes == 8) what += ", and it delivers every other decoded line";
        return {Route::ModulePartial, what};
    }
    if (f.variant == Variant::Ximg && (h.planes == 16 || h.planes == 24 || h.planes == 32))
        return {Route::ReaderChunky, {}};
    if (f.variant == Variant::Plain && (h.planes == 16 || h.planes == 24)) return {Route::ReaderChunky, {}};
    if (f.variant == Variant::Timg && h.planes == 15) return {Route::ReaderTrueColourPlanes, {}};
    if (h.planes >= 1 && h.planes <= 4) return {};
    if (h.planes == 8 || (h.planes <= 8 && !f.filePalette.empty())) return {Route::ReaderPlanar, {}};
    if (h.planes <= 8)
        return {Route::ModulePartial, planes + ": the module shows planes 0 to 3 only, 16 of the file's " +
                                          std::to_string(1u << h.planes) +
                                          " colours, and the file has no palette"};
    const char* how = h.planes <= 32 ? ", and the module reads its plane rows and shows planes 0 to 3 only"
                                     : ", and the module decodes four planes a line, so it comes out garbled";
    return {Route::ModulePartial,
            planes + (f.variant == Variant::Ximg ? " with an XIMG header" : " without an XIMG header") +
                ": not a layout the reader shows" + how};
}

std::uint32_t dpiOf(std::uint16_t um) { return um == 0 ? 300u : 25400u / um; }

std::uint8_t greyOf(std::uint8_t f, Variant v) {
    if (v == Variant::Ximg) return static_cast<std::uint8_t>(255 - f);
    unsigned reversed = 0;
    for (unsigned k = 0; k < 8; ++k) reversed |= ((f >> k) & 1u) << (7 - k);
    return static_cast<std::uint8_t>(255 - reversed);
}

}  // namespace qf::reader
