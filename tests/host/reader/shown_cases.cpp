// SPDX-License-Identifier: MIT
#include "shown_cases.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "gem_encoder.h"
#include "support/pnm.h"

namespace showntest {

namespace {

using Rgb = std::array<std::uint8_t, 3>;
using qf::format::ImgHeader;

// GEM's own colours, entry f for plane value f.
constexpr Rgb kGem[16] = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                          {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {170, 170, 170},
                          {85, 85, 85},    {170, 0, 0},   {0, 170, 0},   {170, 170, 0},
                          {0, 0, 170},     {170, 0, 170}, {0, 170, 170}, {0, 0, 0}};

// Neighbouring bytes differ by 29 or 30 modulo 256, so a pixel taken from the wrong place rarely
// matches. The i / 7 term stretches the repeat from 256 bytes to 1792.
Bytes pixels(std::size_t count, unsigned seed) {
    Bytes v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<std::uint8_t>(i * 29 + i / 7 + seed);
    return v;
}

// Encodes w x h plane values and builds the expected RGB from the same values through `colours`,
// which needs at least 2^planes entries. Further entries go unused: with 3 planes the sixteen of
// gem() serve only up to entry 7.
Case planar(std::string name, std::uint16_t w, std::uint16_t h, unsigned planes, ImgHeader header,
            const std::vector<Rgb>& colours, std::string warning = {}) {
    Bytes values = pixels(std::size_t{w} * h, planes);
    // Keeps each value below 2^planes, which also keeps the lookup in `colours` within its bounds.
    for (auto& v : values) v = static_cast<std::uint8_t>(v & ((1u << planes) - 1));
    Case c{std::move(name),   qf::format::encodePlanar(w, h, planes, values, header), w, h, {},
           std::move(warning)};
    for (std::uint8_t f : values) c.rgb.insert(c.rgb.end(), colours[f].begin(), colours[f].end());
    return c;
}

std::vector<Rgb> gem() { return {std::begin(kGem), std::end(kGem)}; }

// An 11-word header, 22 bytes, with an empty palette. The case that ends early computes its cut
// from this length.
ImgHeader xImg(unsigned planes) {
    ImgHeader h;
    h.planes = static_cast<std::uint16_t>(planes);
    h.extraWords = qf::format::ximgWords({});
    h.headerWords = 11;
    return h;
}

// Chunky rows of `rowBytes` each (at most 255), every one coded as one
// literal run, whatever the encoder's own rounding.
Bytes literalChunky(ImgHeader h, std::uint16_t w, std::uint16_t ht, unsigned planes, std::size_t rowBytes,
                    const Bytes& rgb) {
    // The caller's planes, width and height are overwritten here, so that the header agrees with
    // the rows written below it.
    h.planes = static_cast<std::uint16_t>(planes);
    h.width = w;
    h.height = ht;
    const Bytes rows = qf::format::chunkyRows(w, ht, planes, rgb, rowBytes);
    Bytes file;
    qf::format::writeHeader(h, file);
    qf::format::LineCoder coder(file);
    // One run a row, even where rows are alike, so each takes rowBytes plus two code bytes and its
    // offset in the file can be computed. The count is a single byte, hence the limit of 255.
    for (std::size_t y = 0; y < ht; ++y) coder.literal(std::span(rows).subspan(y * rowBytes, rowBytes));
    return file;
}

// Five and six bits a channel, widened again by repeating their top bits.
Bytes as565(Bytes rgb) {
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        // Green, the middle byte of each pixel, keeps six bits and the others five. 200 as red
        // becomes 25, then 200 | 6 = 206; as green it becomes 50, then 200 | 3 = 203.
        const unsigned bits = i % 3 == 1 ? 6 : 5, v = rgb[i] >> (8 - bits);
        rgb[i] = static_cast<std::uint8_t>(v << (8 - bits) | v >> (2 * bits - 8));
    }
    return rgb;
}

// `rgb` (w x h) in square pixels: the axis of the larger pixel size gets
// round(n x larger / smaller) pixels, each the one under its centre.
Case squared(Case c, unsigned wUm, unsigned hUm) {
    const std::uint32_t w = c.width, h = c.height;
    // Adding one to twice the length and halving rounds to the nearest whole pixel, a half
    // upwards: 12.5 gives 26 / 2 = 13. 13 pixels of 254 by 127 give 53 / 2, cut to 26. With equal
    // sizes neither axis changes.
    const std::uint32_t W = wUm > hUm ? static_cast<std::uint32_t>((2.0 * w * wUm / hUm + 1) / 2) : w;
    const std::uint32_t H = hUm > wUm ? static_cast<std::uint32_t>((2.0 * h * hUm / wUm + 1) / 2) : h;
    Bytes out;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            // The centre of target pixel x lies at (2x + 1) / 2W of the width. From 13 to 26
            // pixels, x = 1 gives 39 / 52 = 0 and x = 2 gives 65 / 52 = 1. The result stays below
            // w because 2x + 1 is below 2W, and an axis that keeps its length maps each pixel to
            // itself.
            const std::size_t sx = (2 * std::size_t{x} + 1) * w / (2 * W),
                              sy = (2 * std::size_t{y} + 1) * h / (2 * H);
            const std::uint8_t* p = &c.rgb[(sy * w + sx) * 3];
            out.insert(out.end(), p, p + 3);
        }
    c.width = W;
    c.height = H;
    c.rgb = std::move(out);
    return c;
}

// A file that cannot be opened reads as empty bytes, with no error raised.
Bytes slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A corpus file and its netpbm reference (P4, or P6 of maxval 3: GEM's
// colours at 85 a step), in square pixels.
void addCorpus(std::vector<Case>& cases, const std::string& name, const char* ref) {
    const std::string dir = QF_CORPUS_DIR;
    // Only the .img file decides whether the case is added; its reference is expected beside it.
    if (!std::filesystem::exists(dir + "/" + name + ".img")) return;
    Case c{"corpus_" + name, slurp(dir + "/" + name + ".img")};
    const qftest::Pnm p = qftest::parsePnm(slurp(dir + "/" + ref));
    c.width = p.width;
    c.height = p.height;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            if (p.magic == "P4") {
                // P4 packs eight pixels a byte, the leftmost in the highest bit, and a set bit is
                // black. Pixel 10 is bit 5 of byte 1. Rows start on whole bytes, so the offset
                // goes by rowBytes() and not by the width.
                const bool black = (p.data[y * p.rowBytes() + x / 8] >> (7 - x % 8)) & 1u;
                c.rgb.insert(c.rgb.end(), 3, black ? 0 : 255);
            } else {
                for (unsigned k = 0; k < 3; ++k)
                    c.rgb.push_back(static_cast<std::uint8_t>(p.data[y * p.rowBytes() + 3 * x + k] * 85));
            }
        }
    // The pixel width and height are big-endian words at bytes 8 and 10 of the header: 0x01, 0x74
    // is 372. They are read before `c` is moved from below.
    const unsigned wUm = c.file[8] << 8 | c.file[9], hUm = c.file[10] << 8 | c.file[11];
    cases.push_back(squared(std::move(c), wUm, hUm));
}

}  // namespace

std::vector<Case> shownCases() {
    std::vector<Case> cases;
    {
        // 24-bit rows of 40 pixels for a width of 37 (not 48).
        const Bytes rgb = pixels(37 * 6 * 3, 1);
        // Each row holds 111 bytes of picture in 120, so a reader that steps by any other row
        // length shifts every row after the first.
        cases.push_back({"true_colour_24_rows_rounded_to_8_pixels",
                         literalChunky(xImg(24), 37, 6, 24, 40 * 3, rgb), 37, 6, rgb});
    }
    for (unsigned planes : {16u, 24u}) {
        const Bytes rgb = pixels(29 * 5 * 3, planes);
        ImgHeader h;
        h.planes = static_cast<std::uint16_t>(planes);
        // Rows are exactly 58 bytes at 16 planes and 87 at 24, with no rounding. At 16 planes the
        // expected picture has to lose the same low bits as the file.
        cases.push_back({"plain_" + std::to_string(planes) + "_planes_rows_of_the_width",
                         literalChunky(h, 29, 5, planes, std::size_t{29} * planes / 8, rgb), 29, 5,
                         planes == 16 ? as565(rgb) : rgb});
    }
    {
        const Bytes rgb = pixels(19 * 7 * 3, 15);
        Case t{"timg_15_planes", qf::format::encodeTimg(19, 7, rgb), 19, 7, rgb};
        // Five bits for all three channels, green included, widened by their top three bits: 200
        // becomes 200 | 6 = 206.
        for (std::uint8_t& c : t.rgb) c = static_cast<std::uint8_t>((c & 0xF8) | c >> 5);
        cases.push_back(t);
    }
    {
        std::vector<Rgb> grey;
        for (unsigned f = 0; f < 256; ++f)
            grey.push_back(Rgb{} = {static_cast<std::uint8_t>(255 - f), static_cast<std::uint8_t>(255 - f),
                                    static_cast<std::uint8_t>(255 - f)});
        cases.push_back(planar("ximg_8_planes_without_its_palette_in_grey_255_minus_f", 33, 6, 8, xImg(8),
                               grey, "too short for the 256-entry palette"));
    }
    // Not 2 planes: there GEM's colours and the module's agree (white, red, green, yellow).
    for (unsigned planes : {3u, 4u})
        cases.push_back(
            planar("plain_" + std::to_string(planes) + "_planes_in_gem_colours", 35, 6, planes, {}, gem()));
    {
        // Three bits a channel: 7 is 255, 3 is 109.
        const std::vector<std::uint16_t> words{0x777, 0x700, 0x070, 0x007, 0x333, 0x123, 0x456, 0x765,
                                               0x000, 0x111, 0x222, 0x444, 0x555, 0x666, 0x770, 0x077};
        std::vector<Rgb> colours;
        for (std::uint16_t v : words) {
            const auto c = [&](unsigned s) {
                // Adding 3 before dividing by 7 rounds to the nearest: 1 gives 258 / 7 = 36 and 4
                // gives 1023 / 7 = 146. The word 0x123 thus stands for 36, 73, 109.
                return static_cast<std::uint8_t>((((v >> s) & 7u) * 255 + 3) / 7);
            };
            colours.push_back({c(8), c(4), c(0)});
        }
        ImgHeader sttt;
        sttt.extraWords = qf::format::stttWords(words);
        sttt.headerWords = static_cast<std::uint16_t>(8 + sttt.extraWords.size());
        cases.push_back(planar("sttt_4_planes_at_full_intensity", 35, 6, 4, sttt, colours));
        // Two planes take a palette of just the first four words; the longer `colours` still fits,
        // as the plane values stay below 4.
        ImgHeader stttTwo;
        stttTwo.extraWords =
            qf::format::stttWords(std::vector<std::uint16_t>(words.begin(), words.begin() + 4));
        stttTwo.headerWords = static_cast<std::uint16_t>(8 + stttTwo.extraWords.size());
        cases.push_back(planar("sttt_2_planes", 35, 6, 2, stttTwo, colours));
        // 25 words are the 8 of the plain header, the colour word and 16 palette words. One plane
        // uses the first two entries, white and red, so a picture shown in black and white would
        // not match.
        ImgHeader words25;
        words25.colourWord = 0;
        words25.extraWords = words;
        words25.headerWords = 25;
        cases.push_back(planar("palette_words_25_word_header_1_plane", 35, 6, 1, words25, colours));
    }
    {
        // Pixels twice as wide as tall, and twice as tall as wide.
        const Bytes rgb = pixels(13 * 5 * 3, 2);
        for (const auto& [w, h] : {std::pair{254, 127}, std::pair{127, 254}}) {
            ImgHeader header;
            header.pixelWidthUm = static_cast<std::uint16_t>(w);
            header.pixelHeightUm = static_cast<std::uint16_t>(h);
            Case c{"square_pixels_of_" + std::to_string(w) + "_by_" + std::to_string(h) + "_um",
                   qf::format::encodeChunky(13, 5, 24, rgb, header), 13, 5, rgb};
            // The expected picture is 26 x 5 for the wide pixels and 13 x 10 for the tall ones.
            cases.push_back(squared(std::move(c), static_cast<unsigned>(w), static_cast<unsigned>(h)));
        }
    }
    {
        // The data ends inside row 3 of 6, three bytes into its 120: the
        // first pixel of it is the file's, the rest white.
        const Bytes rgb = pixels(37 * 6 * 3, 3);
        Bytes file = literalChunky(xImg(24), 37, 6, 24, 40 * 3, rgb);
        // An 11-word header, then each row as 0x80, 120 and its bytes.
        file.resize(22 + 3 * 122 + 2 + 3);
        Case c{"ends_early_keeps_what_the_file_holds_of_its_last_line",         file, 37, 6, rgb,
               "(in line 4 of 6); line 4 is shown as far as the file holds it", true};
        // White starts at byte 336, after three rows of 111 bytes and one pixel, and covers rows 4
        // and 5 as well.
        std::fill(c.rgb.begin() + 3 * 37 * 3 + 3, c.rgb.end(), std::uint8_t{255});
        cases.push_back(c);
    }
    // The corpus cases come last, so the encoded ones keep their places in the list whether or not
    // the corpus is there.
    addCorpus(cases, "tiger", "tiger.ref.pbm");
    addCorpus(cases, "condo", "condo.ref.ppm");
    addCorpus(cases, "pc1512", "pc1512.ref.ppm");
    return cases;
}

Bytes lumaOf(const Bytes& rgb) {
    Bytes grey;
    // Weights in thousandths keep the sum in integers, and the 500 rounds to the nearest: pure red
    // gives 76745 / 1000 = 76, and white stays 255. Bytes left over after the last whole pixel are
    // ignored.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        grey.push_back(
            static_cast<std::uint8_t>((299u * rgb[i] + 587u * rgb[i + 1] + 114u * rgb[i + 2] + 500) / 1000));
    return grey;
}

}  // namespace showntest
