// SPDX-License-Identifier: MIT
// Every variant the reader shows, written by the encoder: the reader's
// picture against the one the file was made from, and against FFmpeg's
// decode of the same bytes when ffmpeg is installed.
#include <gtest/gtest.h>

#include <set>

#include "reader_support.h"

namespace readertest {
namespace {

using qf::format::ImgHeader;

struct Variant {
    std::string name;
    Bytes file;
    RgbImage expected;
    reader::PixelLayout layout;
    reader::PaletteSource source;
    reader::Decoder decoder;
    bool ffmpegShows = true;  // FFmpeg shows the same picture (not for the reader's own additions)
};

// A planar picture and the colours its plane values stand for.
Variant planarVariant(std::string name, std::uint16_t w, std::uint16_t h, unsigned planes, ImgHeader header,
                      const std::vector<std::array<std::uint8_t, 3>>& colours, reader::PixelLayout layout,
                      reader::PaletteSource source, reader::Decoder decoder,
                      qf::format::EncodeOptions options = {qf::format::Replication::On, false}) {
    const Bytes values = planeValues(w, h, planes, planes * 3 + w);
    Variant v{std::move(name), qf::format::encodePlanar(w, h, planes, values, header, options),
              {w, h, {}},      layout,
              source,          decoder};
    for (std::uint8_t f : values)
        v.expected.rgb.insert(v.expected.rgb.end(), colours[f].begin(), colours[f].end());
    return v;
}

ImgHeader ximgHeader(unsigned planes) {
    ImgHeader h;
    h.pixelWidthUm = 254;
    h.pixelHeightUm = 127;
    h.extraWords = qf::format::ximgWords(distinctPalette(1u << planes));
    h.headerWords = static_cast<std::uint16_t>(8 + h.extraWords.size());
    return h;
}

std::vector<std::array<std::uint8_t, 3>> ximgColours(unsigned planes) {
    std::vector<std::array<std::uint8_t, 3>> c;
    for (const auto& e : distinctPalette(1u << planes)) c.push_back(ximgRgb(e));
    return c;
}

std::vector<std::array<std::uint8_t, 3>> wordColours(unsigned entries) {
    std::vector<std::array<std::uint8_t, 3>> c;
    for (std::uint16_t w : distinctRgbWords(entries)) c.push_back(wordRgb(w));
    return c;
}

// Grey 255 - f, plane 0 the lowest bit: an XIMG header too short for its palette.
std::vector<std::array<std::uint8_t, 3>> linearGreys() {
    std::vector<std::array<std::uint8_t, 3>> c;
    for (unsigned f = 0; f < 256; ++f) c.push_back({static_cast<std::uint8_t>(255 - f), 0, 0});
    for (auto& g : c) g[1] = g[2] = g[0];
    return c;
}

// Grey 255 - (f with its bits reversed): an untagged file.
std::vector<std::array<std::uint8_t, 3>> greyColours() {
    std::vector<std::array<std::uint8_t, 3>> c;
    for (unsigned f = 0; f < 256; ++f) {
        unsigned rev = 0;
        for (unsigned k = 0; k < 8; ++k) rev |= ((f >> k) & 1u) << (7 - k);
        const auto g = static_cast<std::uint8_t>(255 - rev);
        c.push_back({g, g, g});
    }
    return c;
}

// Chunky pixels with an 8-word header: rows of the width itself, RGB565
// (big-endian) or R, G, B.
Bytes plainChunky(std::uint16_t w, std::uint16_t h, unsigned planes, const Bytes& rgb) {
    ImgHeader header;
    header.planes = static_cast<std::uint16_t>(planes);
    header.width = w;
    header.height = h;
    const std::size_t rowBytes = std::size_t{w} * planes / 8;
    return qf::format::encodeRows(header, qf::format::chunkyRows(w, h, planes, rgb, rowBytes), rowBytes);
}

Variant chunkyVariant(std::string name, std::uint16_t w, std::uint16_t h, unsigned planes,
                      qf::format::EncodeOptions options = {}) {
    const Bytes rgb = rgbValues(w, h, planes);
    Variant v{std::move(name),
              qf::format::encodeChunky(w, h, planes, rgb, {}, options),
              {w, h, rgb},
              reader::PixelLayout::Rgb24,
              reader::PaletteSource::None,
              reader::Decoder::Reader};
    if (planes == 16)  // five and six bits a channel, widened again by repeating their top bits
        for (std::size_t i = 0; i < v.expected.rgb.size(); ++i) {
            const unsigned bits = i % 3 == 1 ? 6 : 5, c = v.expected.rgb[i] >> (8 - bits);
            v.expected.rgb[i] = static_cast<std::uint8_t>(c << (8 - bits) | c >> (2 * bits - 8));
        }
    return v;
}

std::vector<Variant> variants() {
    using L = reader::PixelLayout;
    using S = reader::PaletteSource;
    using D = reader::Decoder;
    std::vector<Variant> v;
    const qf::format::EncodeOptions across{qf::format::Replication::On, true};
    // The module's pixels through the file's palette.
    v.push_back(planarVariant("ximg_1_plane", 61, 20, 1, ximgHeader(1), ximgColours(1), L::Index1, S::File,
                              D::Module));
    v.push_back(planarVariant("ximg_2_planes", 61, 20, 2, ximgHeader(2), ximgColours(2), L::Index4, S::File,
                              D::Module));
    v.push_back(planarVariant("ximg_4_planes", 61, 20, 4, ximgHeader(4), ximgColours(4), L::Index4, S::File,
                              D::Module));
    {
        ImgHeader h;
        h.extraWords = qf::format::stttWords(distinctRgbWords(16));
        h.headerWords = static_cast<std::uint16_t>(8 + h.extraWords.size());
        Variant p =
            planarVariant("sttt_4_planes", 53, 18, 4, h, wordColours(16), L::Index4, S::File, D::Module);
        p.ffmpegShows = false;  // FFmpeg shows a channel's 7 as 224
        v.push_back(p);
    }
    // STTT palettes of 1, 2 and 8 planes, and the 25-word header of 1 to 4.
    for (unsigned planes : {1u, 2u, 8u}) {
        ImgHeader h;
        h.extraWords = qf::format::stttWords(distinctRgbWords(1u << planes));
        h.headerWords = static_cast<std::uint16_t>(8 + h.extraWords.size());
        Variant p = planarVariant("sttt_" + std::to_string(planes) + "_planes", 53, 18, planes, h,
                                  wordColours(1u << planes),
                                  planes == 1   ? L::Index1
                                  : planes == 8 ? L::Index8
                                                : L::Index4,
                                  S::File, planes == 8 ? D::Reader : D::Module);
        p.ffmpegShows = false;  // FFmpeg knows STTT palettes of 4 planes only
        v.push_back(p);
    }
    for (unsigned planes : {1u, 2u, 3u}) {
        ImgHeader h;
        h.colourWord = 0;  // word 8, skipped
        h.extraWords = distinctRgbWords(16);
        h.headerWords = 25;
        Variant p = planarVariant("palette_words_25_word_header_" + std::to_string(planes) + "_planes", 45,
                                  16, planes, h, wordColours(1u << planes),
                                  planes == 1 ? L::Index1 : L::Index4, S::File, D::Module);
        p.ffmpegShows = false;  // FFmpeg reads palette words only from 9 + 2^planes words
        v.push_back(p);
    }
    for (unsigned planes : {2u, 3u, 4u}) {
        ImgHeader h;
        h.colourWord = 0;  // word 8, skipped
        h.extraWords = distinctRgbWords(1u << planes);
        h.headerWords = static_cast<std::uint16_t>(9 + (1u << planes));
        Variant p = planarVariant("palette_words_" + std::to_string(planes) + "_planes", 45, 16, planes, h,
                                  wordColours(1u << planes), L::Index4, S::File, D::Module);
        p.ffmpegShows = false;  // FFmpeg shows a channel's 7 as 224
        v.push_back(p);
    }
    {
        std::vector<std::array<std::uint8_t, 3>> bw{{255, 255, 255}, {0, 0, 0}};
        v.push_back(planarVariant("plain_1_plane", 61, 20, 1, {}, bw, L::Index1, S::None, D::Module));
    }
    // The reader's own decoder.
    v.push_back(planarVariant("ximg_8_planes", 61, 20, 8, ximgHeader(8), ximgColours(8), L::Index8, S::File,
                              D::Reader));
    v.push_back(planarVariant("ximg_8_planes_across_rows_and_blocks", 640, 360, 8, ximgHeader(8),
                              ximgColours(8), L::Index8, S::File, D::Reader, across));
    v.push_back(
        planarVariant("plain_8_planes_grey", 61, 20, 8, {}, greyColours(), L::Index8, S::Grey, D::Reader));
    {
        ImgHeader h;
        h.extraWords = qf::format::ximgWords({});  // a palette announced that the header does not hold
        h.headerWords = 11;
        Variant g = planarVariant("ximg_8_planes_header_too_short_grey", 61, 20, 8, h, linearGreys(),
                                  L::Index8, S::Grey, D::Reader);
        g.ffmpegShows = false;  // FFmpeg takes the palette from the picture data
        v.push_back(g);
    }
    for (unsigned planes : {3u, 5u, 7u}) {
        Variant p =
            planarVariant("ximg_" + std::to_string(planes) + "_planes", 37, 12, planes, ximgHeader(planes),
                          ximgColours(planes), planes <= 4 ? L::Index4 : L::Index8, S::File,
                          planes <= 4 ? D::Module : D::Reader);
        p.ffmpegShows = false;  // FFmpeg knows XIMG palettes of 1, 2, 4 and 8 planes only
        v.push_back(p);
    }
    for (unsigned planes : {16u, 24u, 32u}) {
        Variant w37 = chunkyVariant("ximg_" + std::to_string(planes) + "_planes_width_37", 37, 20, planes);
        w37.ffmpegShows = planes != 24;  // FFmpeg rounds 24-bit rows to 16 pixels
        v.push_back(w37);
        v.push_back(chunkyVariant("ximg_" + std::to_string(planes) + "_planes_width_64", 64, 9, planes));
    }
    // Chunky rows without an XIMG header, and the fifteen planes of a TIMG file.
    for (unsigned planes : {16u, 24u}) {
        Variant p = chunkyVariant("plain_" + std::to_string(planes) + "_planes", 37, 20, planes);
        p.file = plainChunky(37, 20, planes, rgbValues(37, 20, planes));
        v.push_back(p);
    }
    {
        const Bytes rgb = rgbValues(37, 20, 15);
        Variant t{"timg_15_planes", qf::format::encodeTimg(37, 20, rgb), {37, 20, rgb}, L::Rgb24, S::None,
                  D::Reader};
        for (std::uint8_t& c : t.expected.rgb) c = static_cast<std::uint8_t>((c & 0xF8) | c >> 5);
        v.push_back(t);
    }
    v.push_back(chunkyVariant("ximg_24_planes_across_rows_and_blocks", 300, 300, 24, across));
    v.push_back(chunkyVariant("ximg_16_planes_across_rows", 53, 30, 16, across));
    return v;
}

class Variants : public ReadsEachCase<Variant> {};

TEST_P(Variants, ShowTheirPictureAsFfmpegDoes) {
    const Variant& v = GetParam();
    const Read& r = read();
    EXPECT_EQ(info().layout, v.layout);
    EXPECT_EQ(info().paletteSource, v.source);
    EXPECT_EQ(info().decoder, v.decoder);
    EXPECT_EQ(r.result.outcome, reader::ReadResult::Complete) << r.result.error;
    EXPECT_EQ(r.rows, v.expected.height);
    std::string where;
    EXPECT_EQ(mismatches(r.image, v.expected, where), 0u) << "against the picture encoded:" << where;

    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: compared with the encoded picture only";
    if (!v.ffmpegShows) return;
    const std::optional<RgbImage> ff = ffmpegDecode(v.file);
    ASSERT_TRUE(ff) << "ffmpeg refused the file";
    where.clear();
    EXPECT_EQ(mismatches(r.image, *ff, where), 0u) << "against FFmpeg:" << where;
}

INSTANTIATE_TEST_SUITE_P(Encoded, Variants, ::testing::ValuesIn(variants()),
                         [](const ::testing::TestParamInfo<Variant>& p) { return p.param.name; });

// The palettes above stand for distinct colours, so that a pixel taking the
// wrong entry shows.
TEST(VariantPalettes, AreDistinct) {
    for (unsigned planes : {1u, 2u, 4u, 8u}) {
        const auto c = ximgColours(planes);
        EXPECT_EQ(std::set(c.begin(), c.end()).size(), c.size()) << planes;
    }
    const auto w = wordColours(16);
    EXPECT_EQ(std::set(w.begin(), w.end()).size(), w.size());
}

TEST(VariantSizes, CrossTheReadersInputBlocks) {
    for (const Variant& v : variants())
        if (v.name.find("blocks") != std::string::npos) {
            EXPECT_GT(v.file.size(), std::size_t{1} << 16) << v.name;
        }
}

}  // namespace
}  // namespace readertest
