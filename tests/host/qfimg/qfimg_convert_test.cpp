// SPDX-License-Identifier: MIT
// qfimg convert on generated files: every output format, pixel for pixel
// against the file's own data and the palette the module sends.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "gem_encoder.h"
#include "support/img_file.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;
using tooltest::Rgb;

// Fills n bytes from a fixed seed, so a failing pixel fails again at the same place on the next
// run. The pattern repeats every 92 bytes: 0 to 22 are 0x00, 23 to 45 are 0xFF, 46 to 91 are
// noise, and byte 92 starts the next run of 0x00.
Bytes randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Runs of white and black between the noise.
        const unsigned zone = static_cast<unsigned>(i / 23) % 4;
        // The generator advances only in the noise zones, and the cast keeps the low 8 bits of
        // each number.
        out[i] = zone == 0 ? 0x00 : zone == 1 ? 0xFF : static_cast<std::uint8_t>(rng());
    }
    return out;
}

// Pixels are packed with the leftmost in the highest bit: x = 10 is in byte 1 of its row, shifted
// down by 7 - 2 = 5. A set bit is a black pixel throughout these tests.
bool fileBit(const Bytes& bits, std::size_t stride, std::size_t x, std::size_t y) {
    return (bits[y * stride + x / 8] >> (7 - x % 8)) & 1u;
}

// One bilevel picture for both tests below, rebuilt for each since gtest makes a new fixture
// object per test. The width is deliberately no multiple of 8: 333 % 8 = 5, so the last byte of a
// row holds five pixels and three pad bits.
struct BilevelFixture : ::testing::Test {
    static constexpr std::uint16_t kWidth = 333, kHeight = 41;
    const std::size_t stride = qf::format::planeRowBytes(kWidth);
    // Members are initialised in the order they are declared, so stride has to stand before bits
    // and dir before img. The random bytes cover the pad bits of each row too, so these can be set
    // in the data handed to the encoder.
    Bytes bits = randomBytes(stride * kHeight, 11);
    tooltest::ScratchDir dir;
    std::string img = dir.path("in.img");

    void SetUp() override {
        qf::format::ImgHeader h;  // 85 um pixels: 298 dpi
        tooltest::writeFile(img, qf::format::encodeBilevel(kWidth, kHeight, bits, h));
    }
};

// In a grey PNG sample 0 is black, the reverse of the file's bits, so a set bit must come back as
// 0. The loop asserts rather than expects, to stop at the first wrong pixel instead of reporting
// up to 13653 of them.
TEST_F(BilevelFixture, PngIsOneBitGreyWithBlackWhereTheFileHasBlack) {
    const auto r = tooltest::qfimg({"convert", img, dir.path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, kWidth);
    EXPECT_EQ(png.height, kHeight);
    EXPECT_EQ(png.bitDepth, 1);
    EXPECT_EQ(png.colourType, 0);  // grey
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            ASSERT_EQ(png.sample(x, y), fileBit(bits, stride, x, y) ? 0u : 1u) << x << "," << y;
    // The density fields are looked at only once the PNG is known to carry them.
    ASSERT_TRUE(png.hasPhys);
    EXPECT_EQ(png.physUnit, 1);    // metres
    EXPECT_EQ(png.physX, 11765u);  // round(1,000,000 / 85 um) a metre
    EXPECT_EQ(png.physY, png.physX);
}

// Each row of the table is one conversion. Black is 1 in P4 but 0 in the grey, RGB and PAM
// outputs, so the expected samples are listed per format. A .pnm name gives P4 for a bilevel
// picture, and the last row has no extension to go by and checks that --format takes upper case.
TEST_F(BilevelFixture, NetpbmFormatsKeepBlackWhereTheFileHasBlack) {
    struct Case {
        std::string out;
        std::vector<std::string> extra;
        const char* magic;
        unsigned maxval, depth;
        unsigned black, white;  // sample values of a pixel (first channel)
    } cases[] = {
        {"out.pbm", {}, "P4", 1, 1, 1, 0},     {"out.pnm", {}, "P4", 1, 1, 1, 0},
        {"out.pgm", {}, "P5", 255, 1, 0, 255}, {"out.ppm", {}, "P6", 255, 3, 0, 255},
        {"out.pam", {}, "P7", 1, 1, 0, 1},     {"no-extension", {"--format", "PGM"}, "P5", 255, 1, 0, 255},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"convert", img, dir.path(c.out)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = tooltest::qfimg(args);
        ASSERT_EQ(r.exitCode, 0) << c.out << ": " << r.err;
        const tooltest::Pnm p = tooltest::readPnm(dir.path(c.out));
        ASSERT_TRUE(p.ok) << c.out;
        EXPECT_EQ(p.magic, c.magic) << c.out;
        EXPECT_EQ(p.maxval, c.maxval) << c.out;
        EXPECT_EQ(p.depth, c.depth) << c.out;
        // The size is asserted before the loops, which index the output by the expected width and
        // height.
        ASSERT_EQ(p.width, kWidth);
        ASSERT_EQ(p.height, kHeight);
        for (std::size_t y = 0; y < kHeight; ++y)
            for (std::size_t x = 0; x < kWidth; ++x) {
                const std::uint8_t* row = p.data.data() + y * p.rowBytes();
                // P4 packs eight pixels in a byte; the other formats have one byte per channel, so
                // pixel x starts at x * depth. In the PPM, pixel 2 starts at byte 6.
                const unsigned v =
                    p.magic == std::string("P4") ? (row[x / 8] >> (7 - x % 8)) & 1u : row[x * p.depth];
                ASSERT_EQ(v, fileBit(bits, stride, x, y) ? c.black : c.white)
                    << c.out << " " << x << "," << y;
            }
        if (p.magic == std::string("P4")) {  // pad bits of each row are clear
            // 333 % 8 = 5 leaves 3 pad bits, and the mask is (1 << 3) - 1 = 7. This relies on a
            // width that is no multiple of 8: otherwise the mask would be 0xFF and take in real
            // pixels.
            for (std::size_t y = 0; y < kHeight; ++y)
                EXPECT_EQ(p.data[y * p.rowBytes() + p.rowBytes() - 1] & ((1u << (8 - kWidth % 8)) - 1), 0u);
        }
    }
}

// GEM's own colours by default, the module's with --palette module; either
// at the module's pixel value 15 - f.
TEST(ConvertPlanar, PaletteOutputsTakeTheChosenColoursAtFifteenMinusThePlaneValue) {
    // An odd width makes rows end inside a byte both in the planes and in the 4-bit PNG, where 37
    // pixels take 18.5 bytes.
    constexpr std::uint16_t w = 37, h = 19;
    std::mt19937 rng(5);
    Bytes values(std::size_t{w} * h);
    for (auto& v : values) v = static_cast<std::uint8_t>(rng() % 16);
    tooltest::ScratchDir dir;
    qf::format::ImgHeader hdr;
    // 254 um is 100 dpi and 127 um is 200 dpi. The two differ so that swapped axes would show in
    // the density checks below.
    hdr.pixelWidthUm = 254;
    hdr.pixelHeightUm = 127;
    const Bytes file = qf::format::encodePlanar(w, h, 4, values, hdr);
    tooltest::writeFile(dir.path("in.img"), file);
    const std::vector<Rgb> modulePalette = tooltest::modulePalette(file);
    // The 16 entries are needed before the loops below write palette[15 - f] and read
    // palette[p15].
    ASSERT_EQ(modulePalette.size(), 16u);
    // Entry f, plane value f: white, red, green, yellow, blue, magenta, cyan,
    // light grey, dark grey, the six at 170, black.
    const std::vector<Rgb> gem{{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                               {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {170, 170, 170},
                               {85, 85, 85},    {170, 0, 0},   {0, 170, 0},   {170, 170, 0},
                               {0, 0, 170},     {170, 0, 170}, {0, 170, 170}, {0, 0, 0}};
    for (const bool module : {false, true}) {
        std::vector<Rgb> palette = modulePalette;
        // All 16 entries of the copy are replaced here. Plane value 1, red, lands at index 14.
        if (!module)
            for (unsigned f = 0; f < 16; ++f) palette[15 - f] = gem[f];
        std::vector<std::string> options;
        if (module) options = {"--palette", "module"};
        const auto args = [&](const char* out) {
            std::vector<std::string> a{"convert", dir.path("in.img"), dir.path(out)};
            a.insert(a.end(), options.begin(), options.end());
            return a;
        };
        ASSERT_EQ(tooltest::qfimg(args("out.png")).exitCode, 0);
        const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.colourType, 3);  // palette
        EXPECT_EQ(png.bitDepth, 4);
        EXPECT_EQ(png.palette, palette);
        // 100 / 0.0254 rounds to 3937 pixels a metre across, and 200 / 0.0254 to 7874 down.
        EXPECT_EQ(png.physX, static_cast<std::uint32_t>(std::lround(100 / 0.0254)));
        EXPECT_EQ(png.physY, static_cast<std::uint32_t>(std::lround(200 / 0.0254)));

        for (const char* out : {"out.ppm", "out.pnm", "out.pam"}) {
            const auto r = tooltest::qfimg(args(out));
            ASSERT_EQ(r.exitCode, 0) << out << ": " << r.err;
            const tooltest::Pnm p = tooltest::readPnm(dir.path(out));
            ASSERT_TRUE(p.ok) << out;
            EXPECT_EQ(p.depth, 3u) << out;
            EXPECT_EQ(p.maxval, 255u) << out;
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 0; x < w; ++x) {
                    const unsigned p15 = 15u - values[y * w + x];
                    // The PNG's index and the netpbm colour are checked at the same pixel, which
                    // ties the palette order to the colours shown.
                    ASSERT_EQ(png.sample(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), p15);
                    const std::uint8_t* px = p.data.data() + y * p.rowBytes() + 3 * x;
                    // The extra parentheses keep the macro from splitting the braced list at its
                    // commas.
                    ASSERT_EQ((Rgb{px[0], px[1], px[2]}), palette[p15]) << out << " " << x << "," << y;
                }
        }
    }
}

// The bytes are stored inverted with respect to the pixel values: a 0x00 byte must come out as
// index 255 and 0xFF as index 0. The values thus go far past the 16 colours.
TEST(ConvertNineWordHeader, EightBitValuesPastTheSixteenColoursStillGiveAValidPng) {
    // Width 13: the module's lines are 14 bytes (one extra for a width that is
    // not a multiple of 8), so each coded row is 14 bytes.
    constexpr std::uint16_t w = 13, h = 7;
    const Bytes pixels = randomBytes(14 * h, 3);
    qf::format::ImgHeader hdr;
    hdr.headerWords = 9;
    hdr.colourWord = 1;
    hdr.planes = 16;  // not 8: that makes the module skip every other line
    hdr.width = w;
    hdr.height = h;
    const Bytes file = qf::format::encodeRows(hdr, pixels, 14);
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), file);
    // The module's own 8-bit layout, not the file's: converted only with --force.
    const auto r = tooltest::qfimg({"convert", dir.path("in.img"), dir.path("out.png"), "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // --force lets the conversion succeed, but the remark must still reach stderr.
    EXPECT_NE(r.err.find("the module reads the data as 8-bit indexed pixels"), std::string::npos) << r.err;
    const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, 3);
    // An index beyond a PNG's palette is an error in the file, so 8-bit values up to 255 need all
    // 256 entries.
    ASSERT_EQ(png.palette.size(), 256u);
    const std::vector<Rgb> palette = tooltest::modulePalette(file);
    // The module's colours must come first in the table; the entries after them are not compared.
    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), png.palette.begin()));
    bool pastSixteen = false;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // The complement is computed as an int, so the cast brings it back to a byte: 0x0F
            // gives 0xF0, or 240. x ends at 12, so the extra 14th byte of each line is never
            // expected in the picture.
            const unsigned v = static_cast<std::uint8_t>(~pixels[y * 14 + x]);
            pastSixteen |= v >= 16;
            ASSERT_EQ(png.sample(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), v);
        }
    // Makes sure the random data really held a value of 16 or more; without one the test would
    // prove nothing about them.
    EXPECT_TRUE(pastSixteen);
}

TEST(ConvertNineWordHeader, TwentyFourBitLinesBecomeRgbPixels) {
    constexpr std::uint16_t w = 5, h = 6;  // module lines: 15 + 1 bytes
    const Bytes pixels = randomBytes(16 * h, 4);
    qf::format::ImgHeader hdr;
    hdr.headerWords = 9;
    hdr.colourWord = 0;
    hdr.planes = 24;
    hdr.width = w;
    hdr.height = h;
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::encodeRows(hdr, pixels, 16));
    for (const char* out : {"out.png", "out.ppm"}) {
        const auto r = tooltest::qfimg({"convert", dir.path("in.img"), dir.path(out), "--force"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.colourType, 2);  // RGB
    EXPECT_EQ(png.bitDepth, 8);
    const tooltest::Pnm ppm = tooltest::readPnm(dir.path("out.ppm"));
    ASSERT_TRUE(ppm.ok);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t i = 0; i < 3u * w; ++i) {
            const auto v = static_cast<std::uint8_t>(~pixels[y * 16 + i]);
            ASSERT_EQ(png.rows[y][i], v) << y << " " << i;
            ASSERT_EQ(ppm.data[y * 15 + i], v) << y << " " << i;
        }
}

TEST(ConvertStandardStreams, StdinToStdoutGivesTheSameBytesAsFiles) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleColourChart());
    ASSERT_EQ(tooltest::qfimg({"convert", dir.path("in.img"), dir.path("file.png")}).exitCode, 0);
    ASSERT_EQ(tooltest::qfimg({"convert", dir.path("in.img"), dir.path("file.ppm")}).exitCode, 0);

    // The input arrives through a real pipe, which cannot be seeked or measured beforehand.
    auto viaPipe = tooltest::shell("cat " + tooltest::quote(dir.path("in.img")) + " | " +
                                   tooltest::quote(QF_QFIMG_PATH) + " convert - -");
    ASSERT_EQ(viaPipe.exitCode, 0) << viaPipe.err;
    const Bytes png = tooltest::readFile(dir.path("file.png"));
    EXPECT_EQ(Bytes(viaPipe.out.begin(), viaPipe.out.end()), png);  // PNG unless told otherwise

    // A "-" has no extension to choose a format by, so PPM has to be asked for.
    const auto ppm = tooltest::qfimg({"convert", "-", "-", "--format", "ppm"}, dir.path("in.img"));
    ASSERT_EQ(ppm.exitCode, 0) << ppm.err;
    EXPECT_EQ(Bytes(ppm.out.begin(), ppm.out.end()), tooltest::readFile(dir.path("file.ppm")));
}

// With -o several inputs go in one run, and each output takes its input's base name with .png.
TEST(ConvertSamples, TheBuildsSamplesBecomePngsOfTheirSize) {
    tooltest::ScratchDir dir;
    const auto r = tooltest::qfimg(
        {"convert", "-o", dir.dir(), QF_SAMPLES_DIR "/chart.img", QF_SAMPLES_DIR "/colours.img"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const tooltest::Png chart = tooltest::readPng(dir.path("chart.png"));
    const tooltest::Png colours = tooltest::readPng(dir.path("colours.png"));
    ASSERT_TRUE(chart.ok && colours.ok);
    EXPECT_EQ(chart.width, 640u);
    EXPECT_EQ(chart.height, 400u);
    EXPECT_EQ(chart.sample(0, 0), 0u);    // the frame is black
    EXPECT_EQ(chart.sample(10, 10), 1u);  // inside it is white
    EXPECT_EQ(colours.width, 320u);
    EXPECT_EQ(colours.height, 200u);
    EXPECT_EQ(colours.palette.size(), 16u);
}

}  // namespace
