// SPDX-License-Identifier: MIT
// qfimg convert --compression: every setting writes the same picture, the
// presets in the order of their names, and nothing else is taken.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <vector>

#include "gem_encoder.h"
#include "support/img_file.h"
#include "tool_support.h"

namespace {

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
        EXPECT_EQ(png.rows, plain.rows);
        EXPECT_EQ(png.palette, plain.palette);
        EXPECT_EQ(png.colourType, plain.colourType);
    }
    // Without the option: the default.
    EXPECT_EQ(tooltest::readFile(dir.path("plain.png")), tooltest::readFile(dir.path("default.png")));
    EXPECT_LE(fileSize(dir.path("best.png")), fileSize(dir.path("default.png")));
    EXPECT_LT(fileSize(dir.path("default.png")), fileSize(dir.path("fast.png")));
    EXPECT_LT(fileSize(dir.path("fast.png")), fileSize(dir.path("0.png")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Compression,
                         ::testing::Values(Picture{"Bilevel", qf::format::sampleChart()},
                                           Picture{"SixteenColours", qf::format::planarNoise(320, 200, 3)}),
                         [](const auto& p) { return p.param.name; });

// Random bits, each row one literal run: a coding larger than the rows it
// stands for. `rows` gets them as a grey PNG stores them (1 is white, the
// file's set bits are black).
qf::format::Bytes randomBits(std::uint16_t width, std::uint16_t height, std::vector<tooltest::Bytes>& rows) {
    std::mt19937 rng(7);
    return qftest::literalRows({.width = width, .height = height}, [&](std::span<std::uint8_t> row) {
        for (auto& b : row) b = static_cast<std::uint8_t>(rng());
        rows.emplace_back(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) rows.back()[i] = static_cast<std::uint8_t>(~row[i]);
    });
}

// Lines of text: rows of glyphs taken from a few, each glyph row a byte
// and its strokes three rows tall, between blank rows; set bits are black.
qf::format::Bytes textLines(std::uint16_t width, std::uint16_t height) {
    std::mt19937 rng(11);
    std::uint8_t glyphs[8][6];
    for (auto& glyph : glyphs)
        for (auto& b : glyph) b = static_cast<std::uint8_t>(rng() & 0x7E);
    const std::size_t rowBytes = qf::format::planeRowBytes(width);
    std::vector<std::uint8_t> bits(rowBytes * height), line(rowBytes);
    for (unsigned y = 0; y < height; ++y) {
        if (y % 24 == 0)
            for (auto& g : line) g = static_cast<std::uint8_t>(rng() % 10);  // 8 and 9: spaces
        for (std::size_t x = 0; x < rowBytes; ++x)
            bits[y * rowBytes + x] = y % 24 < 18 && line[x] < 8 ? glyphs[line[x]][y % 24 / 3] : 0;
    }
    return qf::format::encodeBilevel(width, height, bits);
}

// The default setting of a bilevel picture follows what its coding saved:
// under a tenth, fast's setting (the same file as --compression fast);
// otherwise level 4's, or row matches where they pack smaller (lines of
// text: a file of their own, smaller than level 4's). A level asked for is
// that level whatever the picture, and the pixels are the picture's
// whatever the setting.
TEST(DefaultCompression, BilevelPicturesTheirCodingBarelyShrankTakeFastsSetting) {
    std::vector<tooltest::Bytes> noiseRows;
    struct Case {
        const char* name;
        tooltest::Bytes file;
        const char* sameAs;                        // the setting whose file the default's equals, if any
        const char* differs;                       // one whose file it does not
        const std::vector<tooltest::Bytes>* rows;  // the pixels, where known
    };
    const Case cases[] = {
        {"random bits", randomBits(640, 200, noiseRows), "fast", "4", &noiseRows},
        {"a chart", qf::format::sampleChart(), "4", "fast", nullptr},
        {"lines of text", textLines(640, 400), nullptr, "4", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tooltest::ScratchDir dir;
        const std::string img = dir.path("in.img");
        tooltest::writeFile(img, c.file);
        const std::string plain = dir.path("default.png");
        ASSERT_EQ(tooltest::qfimg({"convert", img, plain}).exitCode, 0);
        std::string outs[2];
        for (int i = 0; i < 2; ++i) {
            const char* setting = i == 0 ? (c.sameAs != nullptr ? c.sameAs : "fast") : c.differs;
            outs[i] = dir.path(std::string("set-") + setting + ".png");
            const auto r = tooltest::qfimg({"convert", "--compression", setting, img, outs[i]});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        if (c.sameAs != nullptr) {
            EXPECT_EQ(tooltest::readFile(plain), tooltest::readFile(outs[0]));
        } else {
            EXPECT_NE(tooltest::readFile(plain), tooltest::readFile(outs[0]));
            EXPECT_LT(fileSize(plain), fileSize(outs[1]));
        }
        EXPECT_NE(tooltest::readFile(plain), tooltest::readFile(outs[1]));
        const tooltest::Png png = tooltest::readPng(plain), other = tooltest::readPng(outs[1]);
        ASSERT_TRUE(png.ok) << png.error;
        ASSERT_TRUE(other.ok) << other.error;
        EXPECT_EQ(png.rows, other.rows);
        EXPECT_EQ(png.colourType, other.colourType);
        if (c.rows != nullptr) {
            EXPECT_EQ(png.rows, *c.rows);
        }
    }
}

// A picture of more than 1 MB of rows is compressed on every core, in
// stripes: read back, it has the pixels of the same picture written on one
// core. libdeflate (where installed) makes the same stripes on one core as
// on many, so the files are the same; zlib's run-length matching (fast, on
// a bilevel picture) goes through one stream on one core and through primed
// stripes on many, so the files differ, which shows that the stripes ran.
TEST(CompressionOnEveryCore, AStripedPictureHasThePixelsOfOneWrittenOnOneCore) {
    if (tooltest::shell("command -v taskset && [ \"$(nproc)\" -gt 1 ]").exitCode != 0)
        GTEST_SKIP() << "needs taskset and more than one core";
    const bool libdeflate = tooltest::shell("ldconfig -p | grep -q 'libdeflate.so.0 '").exitCode == 0;
    tooltest::ScratchDir dir;
    const std::string img = dir.path("in.img");
    tooltest::writeFile(img, qf::format::ditheredNoise(4096, 2100, 5));  // 1.08 MB of rows
    const struct {
        const char* setting;
        bool throughLibdeflate;
    } settings[] = {{"default", true}, {"best", true}, {"fast", false}};
    for (const auto& [setting, throughLibdeflate] : settings) {
        SCOPED_TRACE(setting);
        const std::string many = dir.path(std::string(setting) + "-many.png");
        const std::string one = dir.path(std::string(setting) + "-one.png");
        ASSERT_EQ(tooltest::qfimg({"convert", "--compression", setting, img, many}).exitCode, 0);
        const auto r =
            tooltest::shell("taskset -c 0 " + tooltest::quote(QF_QFIMG_PATH) + " convert --compression " +
                            setting + " " + tooltest::quote(img) + " " + tooltest::quote(one));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const tooltest::Png a = tooltest::readPng(many), b = tooltest::readPng(one);
        ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
        EXPECT_EQ(a.rows, b.rows);
        if (throughLibdeflate && libdeflate) {
            EXPECT_TRUE(tooltest::readFile(many) == tooltest::readFile(one));
        } else {
            EXPECT_TRUE(tooltest::readFile(many) != tooltest::readFile(one));
        }
    }
}

TEST(CompressionOption, RefusesWhatIsNeitherAPresetNorALevel) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleChart());
    for (const char* bad : {"10", "-1", "faster", ""}) {
        SCOPED_TRACE(bad);
        const auto r =
            tooltest::qfimg({"convert", "--compression", bad, dir.path("in.img"), dir.path("out.png")});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("--compression"), std::string::npos) << r.err;
        EXPECT_FALSE(tooltest::exists(dir.path("out.png")));
    }
}

}  // namespace
