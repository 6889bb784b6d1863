// SPDX-License-Identifier: MIT
// qfimg at the edges of its rules: the longest header a GEM IMG file may
// have, the output names of a batch for names with and without dots, and
// the resolution in the PNG rounded to the nearest pixel a metre.
#include <algorithm>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "gem_encoder.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;

// A 16 x 2 bilevel picture with a header of `words` words (the words past
// the eight are 0).
Bytes withHeaderWords(std::uint16_t words) {
    qf::format::ImgHeader h;
    h.headerWords = words;
    if (words > 8) h.extraWords.assign(words - 8u, 0);
    const Bytes bits(2 * 2, 0x0F);
    return qf::format::encodeBilevel(16, 2, bits, h);
}

TEST(HeaderLength, IsEightTo2048Words) {
    struct Case {
        std::uint16_t words;
        bool identified;
    };
    for (const Case& c :
         {Case{7, false}, Case{8, true}, Case{2048, true}, Case{2049, false}, Case{4000, false}}) {
        SCOPED_TRACE(c.words);
        tooltest::ScratchDir dir;
        tooltest::writeFile(dir.path("in.img"), withHeaderWords(c.words));
        for (const char* command : {"info", "convert"}) {
            std::vector<std::string> args{command, dir.path("in.img")};
            if (args[0] == "convert") args.push_back(dir.path("out.pbm"));
            const tooltest::RunResult r = tooltest::qfimg(args);
            if (c.identified) {
                EXPECT_EQ(r.exitCode, 0) << command << ": " << r.err;
            } else {
                tooltest::expectOutcome(r, 1,
                                        ("in.img: not a GEM IMG file: header length " +
                                         std::to_string(c.words) + " words is not that of a GEM IMG file")
                                            .c_str());
            }
        }
    }
}

TEST(BatchNames, KeepTheStemOfEveryName) {
    struct Case {
        const char* input;  // under the scratch folder
        const char* output;
    };
    const std::vector<Case> cases{
        {".x.img", ".x.png"},   {"x.img", "x.png"},       {".hidden", ".hidden.png"}, {"a.b.img", "a.b.png"},
        {"noext", "noext.png"}, {"sub.d/pic", "pic.png"}, {"sub.d/.y.img", ".y.png"}};
    tooltest::ScratchDir dir;
    std::filesystem::create_directory(dir.path("sub.d"));
    std::vector<std::string> args{"convert", "-q", "-o", dir.path("out")};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        tooltest::writeFile(dir.path(c.input), qf::format::sampleChart());
        args.push_back(dir.path(c.input));
        expected.emplace_back(c.output);
    }
    tooltest::expectOutcome(tooltest::qfimg(args), 0, "");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.list("out"), expected);
}

// pHYs is round(1,000,000 / the pixel size in um) a metre on each axis,
// from the header's size itself (not from a dpi rounded down first), in the
// module's pictures and in the reader's; a size of 0 gives no pHYs. With
// --square both axes have the smaller size.
TEST(PngResolution, IsAMillionOverThePixelSizeRounded) {
    struct Case {
        const char* name;
        std::uint16_t widthUm, heightUm;
        bool reader;
        bool hasPhys;
        std::uint32_t x, y;
        bool square = false;
    };
    const Case cases[] = {
        {"module_352_by_127", 352, 127, false, true, 2841, 7874},
        {"reader_352_by_127", 352, 127, true, true, 2841, 7874},
        {"module_169_by_372", 169, 372, false, true, 5917, 2688},  // not 5906 x 2677 from 150 x 68 dpi
        {"reader_169_by_372", 169, 372, true, true, 5917, 2688},
        {"module_size_0", 0, 85, false, false, 0, 0},
        {"reader_size_0", 85, 0, true, false, 0, 0},
        {"module_square", 352, 127, false, true, 7874, 7874, true},
        {"reader_square", 127, 352, true, true, 7874, 7874, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qf::format::ImgHeader h;
        h.pixelWidthUm = c.widthUm;
        h.pixelHeightUm = c.heightUm;
        const Bytes file = c.reader ? qf::format::encodeChunky(8, 4, 24, Bytes(8 * 4 * 3, 0x80), h)
                                    : qf::format::encodeBilevel(16, 4, Bytes(2 * 4, 0x55), h);
        tooltest::ScratchDir dir;
        tooltest::writeFile(dir.path("in.img"), file);
        std::vector<std::string> args{"convert", dir.path("in.img"), dir.path("out.png")};
        if (c.square) args.emplace_back("--square");
        tooltest::expectOutcome(tooltest::qfimg(args), 0, "");
        const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.hasPhys, c.hasPhys);
        if (!c.hasPhys) continue;
        EXPECT_EQ(png.physUnit, 1);
        EXPECT_EQ(png.physX, c.x);
        EXPECT_EQ(png.physY, c.y);
    }
}

}  // namespace
