// SPDX-License-Identifier: MIT
// qfimg on the real GEM IMG files of the shared corpus, pixel for pixel
// against the reference decodes. Skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <map>

#include "support/img_file.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;
using tooltest::Rgb;

// Only joins the path. The tests check for the .img themselves and skip when it is not there.
std::string corpus(const std::string& name) { return std::string(QF_CORPUS_DIR) + "/" + name; }

// The reference decoder's colour (maxval 3) for each plane value f.
const std::map<Rgb, unsigned> kPlaneValueOfColour = {
    {{3, 3, 3}, 0},  {{3, 0, 0}, 1},  {{0, 3, 0}, 2},  {{3, 3, 0}, 3},  {{0, 0, 3}, 4},  {{3, 0, 3}, 5},
    {{0, 3, 3}, 6},  {{2, 2, 2}, 7},  {{1, 1, 1}, 8},  {{2, 0, 0}, 9},  {{0, 2, 0}, 10}, {{2, 2, 0}, 11},
    {{0, 0, 2}, 12}, {{2, 0, 2}, 13}, {{0, 2, 2}, 14}, {{0, 0, 0}, 15},
};

// The parameter is a base name: NAME.img is the input and NAME.ref.pbm its reference.
class CorpusBilevel : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusBilevel, PngAndPbmMatchTheReferenceDecode) {
    const std::string name = GetParam();
    if (!tooltest::exists(corpus(name + ".img"))) GTEST_SKIP() << "no corpus at " << QF_CORPUS_DIR;
    const tooltest::Pnm ref = tooltest::readPnm(corpus(name + ".ref.pbm"));
    // Once the .img is there the reference is required: a bad one fails the test instead of
    // skipping it.
    ASSERT_TRUE(ref.ok && ref.magic == "P4");
    tooltest::ScratchDir dir;
    const auto r = tooltest::qfimg({"convert", corpus(name + ".img"), dir.path("out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
    ASSERT_TRUE(png.ok) << png.error;
    ASSERT_EQ(png.width, ref.width);
    ASSERT_EQ(png.height, ref.height);
    ASSERT_EQ(png.bitDepth, 1);
    std::size_t mismatches = 0;
    for (std::uint32_t y = 0; y < ref.height; ++y)
        for (std::uint32_t x = 0; x < ref.width; ++x) {
            // In a PBM a set bit is black, while in the 1-bit grey PNG black is 0, hence the
            // comparison with 1 - black below.
            const unsigned black = (ref.data[y * ref.rowBytes() + x / 8] >> (7 - x % 8)) & 1u;
            // mismatches goes up only for a wrong pixel, since && evaluates its right side only
            // then. The old value is compared, so the first five are reported and the rest just
            // counted, which keeps a badly wrong picture from flooding the log.
            if (png.sample(x, y) != 1u - black && mismatches++ < 5)
                ADD_FAILURE() << name << ": pixel " << x << "," << y;
        }
    EXPECT_EQ(mismatches, 0u);

    ASSERT_EQ(tooltest::qfimg({"convert", corpus(name + ".img"), dir.path("out.pbm")}).exitCode, 0);
    const tooltest::Pnm pbm = tooltest::readPnm(dir.path("out.pbm"));
    ASSERT_TRUE(pbm.ok);
    // Equal sizes let the loop below use one index for both buffers.
    ASSERT_EQ(pbm.data.size(), ref.data.size());
    // The number of pixels in the last byte of a row, 0 when the row fills it.
    const unsigned pad = ref.width % 8;
    for (std::size_t i = 0; i < ref.data.size(); ++i) {
        const bool last = (i + 1) % ref.rowBytes() == 0;
        // Pad bits may differ between the two files, so the last byte of a row is compared only
        // where it has pixels. With a width of 13, pad is 5, 0xFF00 >> 5 is 0x7F8, and the mask
        // becomes 0xF8: the top five bits.
        const unsigned mask = last && pad != 0 ? (0xFF00u >> pad) & 0xFFu : 0xFFu;
        ASSERT_EQ(pbm.data[i] & mask, ref.data[i] & mask) << name << " byte " << i;
    }
}

// The file names become test names, so a new one may hold only letters, digits and underscores and
// must not repeat.
INSTANTIATE_TEST_SUITE_P(Files, CorpusBilevel,
                         ::testing::Values("tiger", "dancer", "duck", "owl", "prsunlim", "memo", "ttt",
                                           "shorthi", "grafprog"),
                         [](const auto& p) { return std::string(p.param); });

// The parameter is a base name again, with its reference in NAME.ref.ppm.
class CorpusFourPlane : public ::testing::TestWithParam<const char*> {};

// By default in GEM's own colours, which are netpbm's references at maxval
// 3 scaled to 255; with --palette module in the module's. Either way the
// palette index is 15 - the reference's plane value.
TEST_P(CorpusFourPlane, ShowGemsColoursOrTheModulesAtFifteenMinusThePlaneValue) {
    const std::string name = GetParam();
    if (!tooltest::exists(corpus(name + ".img"))) GTEST_SKIP() << "no corpus at " << QF_CORPUS_DIR;
    const tooltest::Pnm ref = tooltest::readPnm(corpus(name + ".ref.ppm"));
    // The maxval must be 3: the keys of the colour table and the scaling by 85 below both depend
    // on it.
    ASSERT_TRUE(ref.ok && ref.magic == "P6" && ref.maxval == 3);
    const std::vector<Rgb> modulePalette = tooltest::modulePalette(tooltest::readFile(corpus(name + ".img")));
    ASSERT_EQ(modulePalette.size(), 16u);
    for (const bool module : {false, true}) {
        SCOPED_TRACE(module ? "--palette module" : "default");
        // A new directory for each pass, so the default pass's output cannot be taken for the
        // module's.
        tooltest::ScratchDir dir;
        std::vector<std::string> options;
        if (module) options = {"--palette", "module"};
        const auto convert = [&](const char* out) {
            std::vector<std::string> a{"convert", corpus(name + ".img"), dir.path(out)};
            a.insert(a.end(), options.begin(), options.end());
            return tooltest::qfimg(a);
        };
        const auto r = convert("out.png");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(convert("out.ppm").exitCode, 0);
        const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
        const tooltest::Pnm ppm = tooltest::readPnm(dir.path("out.ppm"));
        ASSERT_TRUE(png.ok && ppm.ok);
        ASSERT_EQ(png.width, ref.width);
        ASSERT_EQ(png.height, ref.height);
        // Only the module's palette is compared as a table. In the default pass the colours are
        // checked pixel by pixel through the PPM.
        if (module) {
            EXPECT_EQ(png.palette, modulePalette);
        }
        std::size_t mismatches = 0;
        for (std::uint32_t y = 0; y < ref.height; ++y)
            for (std::uint32_t x = 0; x < ref.width; ++x) {
                const std::uint8_t* c = ref.data.data() + y * ref.rowBytes() + 3 * x;
                // Goes back from the reference colour to the plane value: {3, 0, 0} is plane value
                // 1, so the PNG's index p must be 14. A colour outside the table ends the test
                // before the iterator is used.
                const auto f = kPlaneValueOfColour.find(Rgb{c[0], c[1], c[2]});
                ASSERT_NE(f, kPlaneValueOfColour.end()) << name << ": reference colour at " << x << "," << y;
                const unsigned p = 15 - f->second;
                const std::uint8_t* out = ppm.data.data() + y * ppm.rowBytes() + 3 * x;
                // 85 is 255 / 3, so the reference's levels 0, 1, 2 and 3 become 0, 85, 170 and
                // 255.
                const Rgb want =
                    module ? modulePalette[p]
                           : Rgb{static_cast<std::uint8_t>(c[0] * 85), static_cast<std::uint8_t>(c[1] * 85),
                                 static_cast<std::uint8_t>(c[2] * 85)};
                // A wrong index and a wrong colour at one pixel count as a single mismatch. As in
                // the bilevel test, the first five are reported.
                if ((png.sample(x, y) != p || Rgb{out[0], out[1], out[2]} != want) && mismatches++ < 5)
                    ADD_FAILURE() << name << ": pixel " << x << "," << y << " plane value " << f->second;
            }
        EXPECT_EQ(mismatches, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusFourPlane, ::testing::Values("condo", "pc1512"),
                         [](const auto& p) { return std::string(p.param); });

// There is no pixel comparison here: the test asks for success under --strict, an empty stderr and
// the right size.
TEST(CorpusThreePlane, ConvertsToItsDeclaredSizeWithoutARemark) {
    if (!tooltest::exists(corpus("house3.img"))) GTEST_SKIP() << "no corpus at " << QF_CORPUS_DIR;
    tooltest::ScratchDir dir;
    const auto r = tooltest::qfimg({"convert", corpus("house3.img"), dir.path("out.png"), "--strict"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, 480u);
    EXPECT_EQ(png.height, 288u);
}

}  // namespace
