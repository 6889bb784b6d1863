// SPDX-License-Identifier: MIT
// qfimg on pictures as the programs that wrote them showed them: with
// --square each converts to the picture its maker showed, as PPM and (as
// its luma) as PGM, with the warning where one is due.
#include <gtest/gtest.h>

#include "gem_encoder.h"
#include "host/reader/shown_cases.h"
#include "tool_support.h"

namespace {

class ShownAsMade : public ::testing::TestWithParam<showntest::Case> {};

TEST_P(ShownAsMade, ConvertsToThePictureItsMakerShowed) {
    const showntest::Case& c = GetParam();
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), c.file);
    const auto r = tooltest::qfimg({"convert", "--square", dir.path("in.img"), dir.path("out.ppm")});
    tooltest::expectOutcome(r, 0, c.warning.c_str());
    const tooltest::Pnm ppm = tooltest::readPnm(dir.path("out.ppm"));
    ASSERT_TRUE(ppm.ok && ppm.magic == "P6");
    EXPECT_EQ(ppm.width, c.width);
    EXPECT_EQ(ppm.height, c.height);
    EXPECT_TRUE(ppm.data == c.rgb) << "the pixels differ";

    // PGM of any picture: its luma, from the extension or -f.
    ASSERT_EQ(tooltest::qfimg({"convert", "--square", dir.path("in.img"), dir.path("out.pgm")}).exitCode, 0);
    ASSERT_EQ(
        tooltest::qfimg({"convert", "--square", "-f", "pgm", dir.path("in.img"), dir.path("grey")}).exitCode,
        0);
    for (const char* name : {"out.pgm", "grey"}) {
        const tooltest::Pnm pgm = tooltest::readPnm(dir.path(name));
        ASSERT_TRUE(pgm.ok && pgm.magic == "P5") << name;
        EXPECT_TRUE(pgm.data == showntest::lumaOf(c.rgb)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShownAsMade, ::testing::ValuesIn(showntest::shownCases()),
                         [](const ::testing::TestParamInfo<showntest::Case>& p) { return p.param.name; });

// --palette FILE: a GIMP palette or lines of "r g b", entry f for plane
// value f (values past it black); files that are no palette are refused.
TEST(PaletteFile, ColoursPlaneValuesOrIsRefused) {
    tooltest::ScratchDir dir;
    std::vector<std::uint8_t> values(8 * 2);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i % 8);
    tooltest::writeFile(dir.path("in.img"), qf::format::encodePlanar(8, 2, 3, values));
    const struct {
        const char* name;
        std::string text;
        const char* error;  // part of the message, or null when it converts
    } cases[] = {
        {"gimp.gpl",
         "GIMP Palette\nName: test\nColumns: 4\n#\n  0   0   0\tblack\n255 0 0 red\n0 255 0\n1 2 3\n",
         nullptr},
        {"plain.txt", "# r g b\n0 0 0\n\n255 0 0\r\n0 255 0\n1 2 3\n", nullptr},
        {"unended.txt", "0 0 0\n+255 0 0\n0 255 0\n 1\t2 3", nullptr},  // no line end after the last
        {"bad.txt", "0 0 0\n255 0\n", "bad.txt, line 2: not a colour of three numbers 0 to 255"},
        {"big.txt", "0 0 256\n", "big.txt, line 1: not a colour"},
        {"huge.txt", "0 0 0\n0 0 99999999999999999999\n", "huge.txt, line 2: not a colour"},
        {"empty.gpl", "GIMP Palette\n", "empty.gpl: the palette holds no colours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tooltest::writeFile(dir.path(c.name), qf::format::Bytes(c.text.begin(), c.text.end()));
        const auto r = tooltest::qfimg(
            {"convert", "--palette", dir.path(c.name), dir.path("in.img"), dir.path("out.ppm")});
        if (c.error != nullptr) {
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const tooltest::Pnm ppm = tooltest::readPnm(dir.path("out.ppm"));
        ASSERT_TRUE(ppm.ok);
        const std::uint8_t colours[8][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {1, 2, 3}};  // then black
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_TRUE(std::equal(colours[values[i]], colours[values[i]] + 3, ppm.data.begin() + 3 * i))
                << i;
    }
    const auto missing = tooltest::qfimg(
        {"convert", "--palette", dir.path("none.gpl"), dir.path("in.img"), dir.path("out.ppm")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("none.gpl: cannot read the palette"), std::string::npos) << missing.err;
}

}  // namespace
