// SPDX-License-Identifier: MIT
// The GEM IMG encoder: the byte layout of each operation, the runs it
// chooses, and round trips of whole images through the module.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "gem_encoder.h"
#include "support/img_file.h"

namespace {

using qf::format::Bytes;
using qf::format::ImgHeader;
using qf::format::LineCoder;

// The module's decode of a whole file: every delivered line.
std::vector<Bytes> decode(const Bytes& file, BitmapHeader* header = nullptr) {
    // The calls go in this order: open reads the header, section and readAll then deliver the
    // lines to the log. EXPECT is used because ASSERT cannot appear in a function that returns a
    // value.
    qftest::Stream s(file);
    EXPECT_EQ(s.open(), 0);
    s.section();
    s.readAll();
    // Copied out here because s, and the header it leads to, are gone once the function returns.
    if (header != nullptr) *header = s.proc->header;
    return s.log->lines();
}

// Returns exactly the number of bytes asked for, cutting the last stretch short if need be. The
// caller's generator is advanced, so a second call gives different bytes.
Bytes randomBitmap(std::size_t bytes, std::mt19937& rng) {
    // Stretches of 0x00, 0xFF, a repeated pair and noise, so that every kind
    // of run occurs.
    Bytes out;
    // Lengths up to 300 go past both the 127 bytes of one solid run and the 255 of one literal, so
    // runs that must be split occur too.
    std::uniform_int_distribution<int> kind(0, 3), len(1, 300), byte(0, 255);
    while (out.size() < bytes) {
        const int k = kind(rng), n = len(rng);
        const auto a = static_cast<std::uint8_t>(byte(rng)), b = static_cast<std::uint8_t>(byte(rng));
        for (int i = 0; i < n && out.size() < bytes; ++i)
            out.push_back(k == 0   ? 0x00
                          : k == 1 ? 0xFF
                          : k == 2 ? (i % 2 ? a : b)
                                   : static_cast<std::uint8_t>(byte(rng)));
    }
    return out;
}

TEST(EncoderOperations, WriteTheFileBytesOfEachOperation) {
    // Each operation is called directly, without the row coder's choice of runs. A solid run is a
    // single byte, with the colour in the top bit and the count in the low seven: white 5 is 0x05,
    // black 127 is 0x80 + 0x7F = 0xFF.
    struct Case {
        const char* name;
        void (*code)(LineCoder&);
        Bytes expected;
    } cases[] = {
        {"solid white", [](LineCoder& c) { c.solid(false, 5); }, {0x05}},
        {"solid black 127", [](LineCoder& c) { c.solid(true, 127); }, {0xFF}},
        {"literal",
         [](LineCoder& c) {
             // The byte 0x80, then the count, then the bytes themselves.
             c.literal(Bytes{0x12, 0x34});
         },
         {0x80, 0x02, 0x12, 0x34}},
        {"empty literal", [](LineCoder& c) { c.literal(Bytes{}); }, {0x80, 0x00}},
        {"pattern",
         [](LineCoder& c) {
             // The count is of repeats, not bytes: 3 stands for the pair AB CD three times, six
             // bytes of row.
             c.pattern(Bytes{0xAB, 0xCD}, 3);
         },
         {0x00, 0x03, 0xAB, 0xCD}},
        {"replication", [](LineCoder& c) { c.replicate(7); }, {0x00, 0x00, 0xFF, 0x07}},
        {"raw",
         [](LineCoder& c) {
             // Raw bytes go out with no opcode or count in front.
             c.raw(Bytes{0x00, 0x00, 0x12});
         },
         {0x00, 0x00, 0x12}},
    };
    for (const Case& c : cases) {
        Bytes out;
        LineCoder coder(out);
        c.code(coder);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(EncoderOperations, RefuseCountsTheFormatCannotHold) {
    Bytes out;
    LineCoder coder(out);
    // A solid black run of 0 would come out as 0x80, the byte that starts a literal, and a white
    // one as 0x00, which starts a pattern.
    EXPECT_THROW(coder.solid(true, 0), std::invalid_argument);
    // 128 does not fit in seven bits: as a white run it would also read as 0x80.
    EXPECT_THROW(coder.solid(false, 128), std::invalid_argument);
    // The literal's count is one byte, so 255 is the largest and 256 would wrap to 0.
    EXPECT_THROW(coder.literal(Bytes(256, 0x12)), std::invalid_argument);
    // The counts are checked before anything is written, so a refused call leaves no half record
    // behind.
    EXPECT_TRUE(out.empty());
}

TEST(EncoderHeader, WritesEightWordsOrNineWithTheColourWord) {
    ImgHeader h;
    h.planes = 4;
    h.width = 0x1234;
    h.height = 0x0102;
    Bytes out;
    qf::format::writeHeader(h, out);
    // Words are written high byte first. Those not set above show ImgHeader's defaults: 1, 8
    // header words, 2, 85 and 85.
    EXPECT_EQ(out, (Bytes{0, 1, 0, 8, 0, 4, 0, 2, 0, 85, 0, 85, 0x12, 0x34, 0x01, 0x02}));
    h.headerWords = 9;
    h.colourWord = 0xBEEF;
    out.clear();
    qf::format::writeHeader(h, out);
    ASSERT_EQ(out.size(), 18u);
    EXPECT_EQ(out[3], 9);
    // The colour word is the ninth, so it starts at byte 16, right after the eight others.
    EXPECT_EQ(out[16], 0xBE);
    EXPECT_EQ(out[17], 0xEF);
}

// The coding chosen for one row, as the bytes after the header.
Bytes coded(const Bytes& row, std::uint16_t patternLen = 2) {
    Bytes out;
    // Codes the row on its own, so neither a header nor a replication record is in the result. A
    // patternLen of 0 turns pattern runs off.
    LineCoder(out).row(row, patternLen);
    return out;
}

TEST(EncoderRunChoice, CodesStretchesOfWhiteAndBlackAsSolidRunsOf127AtMost) {
    // 300 = 127 + 127 + 46, and 46 is 0x2E.
    EXPECT_EQ(coded(Bytes(300, 0x00)), (Bytes{0x7F, 0x7F, 0x2E}));
    // 128 = 127 + 1: a full black run 0xFF, then a black run of one, 0x81.
    EXPECT_EQ(coded(Bytes(128, 0xFF)), (Bytes{0xFF, 0x81}));
}

TEST(EncoderRunChoice, CodesRepeatedByteGroupsAsAPatternRun) {
    Bytes row;
    for (int i = 0; i < 40; ++i) row.insert(row.end(), {0xAA, 0x55});
    // 80 bytes of row become four: 40 repeats of a two-byte group.
    EXPECT_EQ(coded(row), (Bytes{0x00, 40, 0xAA, 0x55}));
    // Without a pattern length, the same row is a literal.
    EXPECT_EQ(coded(row, 0).size(), 2u + 80u);
}

TEST(EncoderRunChoice, SplitsLongLiteralsAt255Bytes) {
    Bytes row(600);
    // The values run from 1 to 254 and start again, so there is no 0x00 or 0xFF for a solid run
    // and no pair that repeats at once for a pattern. A literal is all that is left.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(1 + i % 254);
    const Bytes out = coded(row);
    // 600 = 255 + 255 + 90, three literals with two bytes in front of each, so they start at 0,
    // 257 and 514.
    ASSERT_EQ(out.size(), 600u + 3 * 2);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[257], 0x80);
    EXPECT_EQ(out[258], 255);
    EXPECT_EQ(out[514], 0x80);
    EXPECT_EQ(out[515], 90);
}

TEST(EncoderRunChoice, CodesIdenticalRowsOnceBehindAReplicationRecord) {
    const Bytes bits(10 * 4, 0x3C);  // 32 x 10, ten identical rows
    const Bytes file = qf::format::encodeBilevel(32, 10, bits);
    // Skips the eight header words, 16 bytes.
    const Bytes afterHeader(file.begin() + 16, file.end());
    // The record says ten rows, and the row follows once: its four bytes 3C are the pair 3C 3C
    // twice.
    EXPECT_EQ(afterHeader, (Bytes{0x00, 0x00, 0xFF, 10, 0x00, 0x02, 0x3C, 0x3C}));

    qf::format::EncodeOptions off;
    off.replication = qf::format::Replication::Off;
    EXPECT_EQ(qf::format::encodeBilevel(32, 10, bits, {}, off).size(), 16u + 10 * 4);  // 00 02 3C 3C a row
}

TEST(EncoderRunChoice, LeavesReplicationOutOfEightPlaneImagesUnlessAsked) {
    // With one value for every pixel, each plane holds the same bit all along the row, two bytes
    // for 16 pixels.
    const Bytes values(16 * 3, 0x5A);  // every plane row 0x00 0x00 or 0xFF 0xFF
    const Bytes autoFile = qf::format::encodePlanar(16, 3, 8, values);
    EXPECT_EQ(autoFile.size(), 16u + 3 * 8);  // each plane row one solid run of 2
    qf::format::EncodeOptions on;
    on.replication = qf::format::Replication::On;
    const Bytes onFile = qf::format::encodePlanar(16, 3, 8, values, {}, on);
    // The three rows are identical, so when replication is asked for the data opens with a record
    // for all three.
    EXPECT_EQ(Bytes(onFile.begin() + 16, onFile.begin() + 20), (Bytes{0x00, 0x00, 0xFF, 3}));
}

// ---------------------------------------------------------------- round trips

TEST(EncoderRoundTrip, BilevelBitmapsDecodeToTheirComplement) {
    std::mt19937 rng(20261222);
    // Widths just below, at and just above a byte boundary, and 2100, whose rows of at least 263
    // bytes are longer than one literal can hold.
    for (std::uint16_t width : std::initializer_list<std::uint16_t>{1, 7, 8, 9, 64, 333, 1000, 2100}) {
        const std::uint16_t height = 37;
        const std::size_t stride = qf::format::planeRowBytes(width);
        Bytes bits = randomBitmap(stride * height, rng);
        // A few identical neighbours, for replication.
        std::copy_n(bits.begin() + 3 * static_cast<std::ptrdiff_t>(stride), stride,
                    bits.begin() + 4 * static_cast<std::ptrdiff_t>(stride));
        // Rows 3, 4 and 5 are now the same, a group of at least three for one replication record
        // in the middle of the image.
        std::copy_n(bits.begin() + 3 * static_cast<std::ptrdiff_t>(stride), stride,
                    bits.begin() + 5 * static_cast<std::ptrdiff_t>(stride));
        const std::vector<Bytes> lines = decode(qf::format::encodeBilevel(width, height, bits));
        ASSERT_EQ(lines.size(), height) << "width " << width;
        for (std::size_t y = 0; y < height; ++y) {
            // Checked before the bytes, since the loop below indexes the line up to stride. It
            // compares whole bytes, so the bits past the image's width must come back complemented
            // too.
            ASSERT_EQ(lines[y].size(), stride);
            for (std::size_t i = 0; i < stride; ++i)
                ASSERT_EQ(lines[y][i], static_cast<std::uint8_t>(~bits[y * stride + i]))
                    << "width " << width << " row " << y << " byte " << i;
        }
    }
}

TEST(EncoderRoundTrip, FourPlaneImagesDecodeToFifteenMinusThePlaneValue) {
    std::mt19937 rng(7);
    for (std::uint16_t width : std::initializer_list<std::uint16_t>{1, 4, 10, 16, 333}) {
        const std::uint16_t height = 21;
        Bytes values(std::size_t{width} * height);
        // A row's mode is 0 for random values, 1 for all 15 and 2 for all 0. In the flat modes
        // every plane of the row is one solid colour.
        std::uniform_int_distribution<int> v(0, 15), flat(0, 2);
        for (std::size_t y = 0; y < height; ++y) {
            const int mode = flat(rng);  // flat rows give solid runs, a repeated row replication
            for (std::size_t x = 0; x < width; ++x)
                values[y * width + x] = static_cast<std::uint8_t>(mode == 0 ? v(rng) : mode == 1 ? 15 : 0);
        }
        // Makes row 1 a copy of row 0, so that at least one repeat occurs whatever the modes
        // drawn.
        std::copy_n(values.begin(), width, values.begin() + width);
        BitmapHeader h{};
        const std::vector<Bytes> lines = decode(qf::format::encodePlanar(width, height, 4, values), &h);
        ASSERT_EQ(h.hdrFormat, FormatPlanar4);
        ASSERT_EQ(lines.size(), height);
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                // Two pixels share a byte, the even x in the high half: x = 5 is the low half of
                // byte 2.
                const unsigned p = (lines[y][x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
                ASSERT_EQ(p, 15u - values[y * width + x]) << "width " << width << " at " << x << "," << y;
            }
    }
}

TEST(EncoderRoundTrip, EightPlaneImagesDeliverTheirFirstFourPlanes) {
    constexpr std::uint16_t width = 24, height = 6;
    Bytes values(std::size_t{width} * height);
    // The product is cut to eight bits, so the upper four planes carry data as well: i = 7 gives
    // 259, stored as 3.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 37);
    std::copy_n(values.begin(), width, values.begin() + width);  // no replication even so
    const std::vector<Bytes> lines = decode(qf::format::encodePlanar(width, height, 8, values));
    ASSERT_EQ(lines.size(), height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned p = (lines[y][x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
            // Just the low four bits of a value reach the output: 37 is 0x25, its low half is 5,
            // and 10 is delivered.
            ASSERT_EQ(p, 15u - (values[y * width + x] & 0x0F)) << x << "," << y;
        }
}

TEST(EncoderRoundTrip, NineWordByteRowsDecodeToTheirComplement) {
    // 8 bits per pixel, width a multiple of 8 so that rows are width bytes.
    std::mt19937 rng(3);
    ImgHeader h;
    h.headerWords = 9;
    h.colourWord = 1;
    h.planes = 16;  // 8 would make the module skip every other line
    h.width = 40;
    h.height = 9;
    // The bitmap's bytes serve as pixels here, one byte each, to get the same mix of runs.
    const Bytes pixels = randomBitmap(40 * 9, rng);
    BitmapHeader bh{};
    const std::vector<Bytes> lines = decode(qf::format::encodeRows(h, pixels, 40), &bh);
    EXPECT_EQ(bh.hdrFormat, FormatIndexed8);
    // The loop below indexes nine lines, so a wrong count has to end the test here.
    ASSERT_EQ(lines.size(), 9u);
    for (std::size_t y = 0; y < 9; ++y)
        for (std::size_t x = 0; x < 40; ++x)
            ASSERT_EQ(lines[y][x], static_cast<std::uint8_t>(~pixels[y * 40 + x])) << x << "," << y;
}

TEST(EncoderSamples, AreDeterministicAndDecodeToTheirDeclaredSize) {
    struct Case {
        const char* name;
        // Two separate calls make the two files, so a generator that kept state between calls
        // would show up as a difference.
        Bytes file, again;
        std::uint32_t width, height, format;
    } cases[] = {
        {"chart", qf::format::sampleChart(), qf::format::sampleChart(), 640, 400, FormatBilevel},
        {"colours", qf::format::sampleColourChart(), qf::format::sampleColourChart(), 320, 200,
         FormatPlanar4},
        {"noise", qf::format::ditheredNoise(300, 70, 5), qf::format::ditheredNoise(300, 70, 5), 300, 70,
         FormatBilevel},
        {"planar", qf::format::planarNoise(90, 50, 5), qf::format::planarNoise(90, 50, 5), 90, 50,
         FormatPlanar4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.file, c.again) << c.name;
        qftest::Stream s(c.file);
        // The header and the lines mean nothing if the file did not open, so a failure ends the
        // test here.
        ASSERT_EQ(s.open(), 0) << c.name;
        s.section();
        s.readAll();
        EXPECT_EQ(s.proc->header.hdrWidth, c.width) << c.name;
        EXPECT_EQ(s.proc->header.hdrFormat, c.format) << c.name;
        // The height is checked by the lines that came out, not by the header's own field.
        EXPECT_EQ(s.log->lines().size(), c.height) << c.name;
        // No line needs a byte past the end of the file.
        for (const qftest::IoEvent& e : s.file.log)
            EXPECT_FALSE(e.kind == qftest::IoEvent::Read && e.count == 0) << c.name << ": read past the end";
    }
    // The two calls differ in the last argument alone, so this shows that it reaches the noise.
    EXPECT_NE(qf::format::ditheredNoise(300, 70, 5), qf::format::ditheredNoise(300, 70, 6));
}

TEST(EncoderSamples, ColourChartHoldsAllSixteenPlaneValues) {
    const std::vector<Bytes> lines = decode(qf::format::sampleColourChart());
    ASSERT_EQ(lines.size(), 200u);
    std::set<unsigned> seen;
    // The module delivers 15 minus the plane value, which maps the sixteen values one to one, so
    // sixteen different results in this row mean that all sixteen plane values are in it.
    for (std::size_t x = 0; x < 320; ++x) seen.insert((lines[170][x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F);
    EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
