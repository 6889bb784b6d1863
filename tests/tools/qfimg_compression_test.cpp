// SPDX-License-Identifier: MIT
// qfimg convert --compression: every setting writes the same picture, the
// presets in the order of their names, and nothing else is taken.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "gem_encoder.h"
#include "tool_support.h"

namespace {

// Converts one picture at several --compression settings and compares the decoded results, then
// the file sizes. The parameterised test does this for a bilevel and a colour picture, with a run
// without the option as the yardstick; a second test gives values that the option must refuse.
// Sizes come from stat, and a file that cannot be examined counts as 0 bytes.
std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct Picture {
    const char* name;
    tooltest::Bytes file;
};

class Compression : public ::testing::TestWithParam<Picture> {};

TEST_P(Compression, EverySettingWritesTheSamePixelsAndThePresetsGrowFromBestToFast) {
    tooltest::ScratchDir dir;
    const std::string img = dir.path("in.img");
    tooltest::writeFile(img, GetParam().file);
    ASSERT_EQ(tooltest::qfimg({"convert", img, dir.path("plain.png")}).exitCode, 0);
    const tooltest::Png plain = tooltest::readPng(dir.path("plain.png"));
    ASSERT_TRUE(plain.ok) << plain.error;
    for (const char* setting : {"fast", "default", "best", "0", "1", "9"}) {
        SCOPED_TRACE(setting);
        const std::string out = dir.path(std::string(setting) + ".png");
        const auto r = tooltest::qfimg({"convert", "--compression", setting, img, out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const tooltest::Png png = tooltest::readPng(out);
        ASSERT_TRUE(png.ok) << png.error;
        // Rows, palette and colour type are compared after decoding, because the compressed bytes
        // differ between settings.
        EXPECT_EQ(png.rows, plain.rows);
        EXPECT_EQ(png.palette, plain.palette);
        EXPECT_EQ(png.colourType, plain.colourType);
    }
    // Without the option: the default.
    EXPECT_EQ(tooltest::readFile(dir.path("plain.png")), tooltest::readFile(dir.path("default.png")));
    // Best may find nothing more to gain than the default does, so a tie passes here; the next two
    // steps must be strict.
    EXPECT_LE(fileSize(dir.path("best.png")), fileSize(dir.path("default.png")));
    EXPECT_LT(fileSize(dir.path("default.png")), fileSize(dir.path("fast.png")));
    // Level 0 makes zlib store the data uncompressed, hence the largest file.
    EXPECT_LT(fileSize(dir.path("fast.png")), fileSize(dir.path("0.png")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Compression,
                         ::testing::Values(Picture{"Bilevel", qf::format::sampleChart()},
                                           Picture{"SixteenColours", qf::format::planarNoise(320, 200, 3)}),
                         [](const auto& p) { return p.param.name; });

TEST(CompressionOption, RefusesWhatIsNeitherAPresetNorALevel) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleChart());
    // 10 and -1 lie just outside the range; -1 is also zlib's own number for its default level,
    // which the option does not offer.
    for (const char* bad : {"10", "-1", "faster", ""}) {
        SCOPED_TRACE(bad);
        const auto r =
            tooltest::qfimg({"convert", "--compression", bad, dir.path("in.img"), dir.path("out.png")});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("--compression"), std::string::npos) << r.err;
        // The value is checked while the arguments are parsed, before an output is opened.
        EXPECT_FALSE(tooltest::exists(dir.path("out.png")));
    }
}

}  // namespace
