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

// 72 dpi is 2834.6 pixels a metre: 2835 in the pHYs chunk, in the module's
// pictures and in the reader's.
TEST(PngResolution, IsRoundedToTheNearestPixelAMetre) {
    struct Case {
        const char* name;
        Bytes file;
        std::uint32_t perMetre;
    };
    qf::format::ImgHeader h;
    h.pixelWidthUm = 352;   // 25400 / 352: 72 dpi
    h.pixelHeightUm = 127;  // 200 dpi: 7874.02
    const Bytes bits(2 * 4, 0x55);
    const Bytes rgb(8 * 4 * 3, 0x80);
    const std::vector<Case> cases{{"module", qf::format::encodeBilevel(16, 4, bits, h), 2835},
                                  {"reader", qf::format::encodeChunky(8, 4, 24, rgb, h), 2835}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tooltest::ScratchDir dir;
        tooltest::writeFile(dir.path("in.img"), c.file);
        tooltest::expectOutcome(tooltest::qfimg({"convert", dir.path("in.img"), dir.path("out.png")}), 0, "");
        const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
        ASSERT_TRUE(png.ok && png.hasPhys) << png.error;
        EXPECT_EQ(png.physUnit, 1);
        EXPECT_EQ(png.physX, c.perMetre);
        EXPECT_EQ(png.physY, 7874u);
    }
}

}  // namespace
