// SPDX-License-Identifier: MIT
// qfimg info: the file's header words and what the module makes of them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gem_encoder.h"
#include "tool_support.h"

namespace {

// Runs qfimg info on GEM IMG files made by the test encoder and checks both forms of its report,
// JSON and text. Each test writes its files to a scratch directory, runs the program and looks at
// the exit status, the parsed JSON or pieces of the text. The first test ties header words to the
// format, resolution, line size and palette derived from them; the later ones cover several files
// in one run, odd file names, the palette listing, refusals and standard input.
TEST(Info, JsonGivesTheHeaderFormatResolutionLineSizeAndPalette) {
    struct Case {
        const char* name;
        qf::format::Bytes file;
        std::uint16_t headerWords, planes;
        const char* format;
        unsigned bpp, dpiX, dpiY, lineBytes, paletteSize;
    };
    // The only case with a ninth header word: here 16 planes are to be reported as 8-bit indexed,
    // and ninthWord must not be null.
    qf::format::ImgHeader nine;
    nine.headerWords = 9;
    nine.colourWord = 1;
    nine.planes = 16;
    nine.width = 10;
    nine.height = 1;
    nine.pixelWidthUm = 0;  // 300 dpi by the module's rule
    const qf::format::Bytes nineFile = qf::format::encodeRows(nine, qf::format::Bytes(11, 0x42), 11);
    // The derived numbers can be followed by hand: 333 bilevel pixels need 42 bytes a line, as 41
    // hold only 328. In the last case the zero pixel width gives 300 dpi across while the height
    // still gives 298, so each axis is worked out by itself.
    const Case cases[] = {
        {"bilevel", qf::format::ditheredNoise(333, 20), 8, 1, "bilevel", 1, 298, 298, 42, 0},
        {"planar", qf::format::sampleColourChart(), 8, 4, "16-colour planar", 4, 100, 100, 160, 16},
        {"indexed", nineFile, 9, 16, "8-bit indexed", 8, 300, 298, 11, 16},
    };
    for (const Case& c : cases) {
        tooltest::ScratchDir dir;
        tooltest::writeFile(dir.path("in.img"), c.file);
        const auto r = tooltest::qfimg({"info", dir.path("in.img"), "--json"});
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["header"]["headerWords"], c.headerWords) << c.name;
        EXPECT_EQ(j["header"]["planes"], c.planes) << c.name;
        // The key has to be null for the 8-word headers, not 0, which a reader could take for a
        // stored value.
        EXPECT_EQ(j["header"]["ninthWord"].is_null(), c.headerWords != 9) << c.name;
        EXPECT_EQ(j["format"], c.format) << c.name;
        EXPECT_EQ(j["bitsPerPixel"], c.bpp) << c.name;
        EXPECT_EQ(j["dpi"]["horizontal"], c.dpiX) << c.name;
        EXPECT_EQ(j["dpi"]["vertical"], c.dpiY) << c.name;
        EXPECT_EQ(j["lineBytes"], c.lineBytes) << c.name;
        EXPECT_EQ(j["palette"].size(), c.paletteSize) << c.name;
        EXPECT_EQ(j["fileSize"], c.file.size()) << c.name;
        EXPECT_EQ(j["fileType"], "GEM Bitmap (IMG)") << c.name;
    }
}

// Several files: one JSON object a line in the order given; a file that
// cannot be read is an object with its name and the error, and the exit
// status 1, the others are still described. Files the module shows in part are described with how.
TEST(Info, SeveralFilesGiveOneJsonLineEach) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("a.img"), qf::format::sampleChart());
    tooltest::writeFile(dir.path("b.img"), qf::format::sampleColourChart());
    // 50 is 110010 in binary, so it has bits set in planes 4 and 5, the very ones left out when
    // only planes 0 to 3 are shown.
    std::vector<std::uint8_t> values(16 * 2, 50);
    tooltest::writeFile(dir.path("c.img"), qf::format::encodePlanar(16, 2, 6, values));
    const auto r = tooltest::qfimg(
        {"info", "--json", dir.path("a.img"), dir.path("missing.img"), dir.path("b.img"), dir.path("c.img")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("missing.img: cannot open"), std::string::npos) << r.err;
    std::vector<nlohmann::json> lines;
    // Takes only lines that end in a newline; if the last object lacked one, it would be dropped
    // and the count below would fail.
    for (std::size_t start = 0, nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(nlohmann::json::parse(r.out.substr(start, nl - start)));
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0]["width"], 640);
    // Compares the whole object, so a refused file may carry no keys besides these two. The end of
    // the error is the system's own text for a missing file.
    EXPECT_EQ(
        lines[1],
        (nlohmann::json{{"file", dir.path("missing.img")},
                        {"error", dir.path("missing.img") + ": cannot open: No such file or directory"}}));
    EXPECT_EQ(lines[2]["header"]["planes"], 4);
    // The list is there but empty for a picture shown whole.
    EXPECT_TRUE(lines[2]["shownInPart"].empty());
    EXPECT_EQ(lines[3]["header"]["planes"], 6);
    ASSERT_EQ(lines[3]["shownInPart"].size(), 1u);
    EXPECT_NE(lines[3]["shownInPart"][0].get<std::string>().find("planes 0 to 3 only"), std::string::npos);

    const auto text = tooltest::qfimg({"info", dir.path("a.img"), dir.path("c.img")});
    // A picture shown only in part is no failure: c.img is described and the status stays 0.
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("size:            640 x 400\n"), std::string::npos) << text.out;
    // An empty line parts the blocks of two files in the text form.
    EXPECT_NE(text.out.find("\n\nfile:            " + dir.path("c.img")), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("shown in part:   6 planes"), std::string::npos) << text.out;
}

// The bytes of a name that is not UTF-8 in hexadecimal beside its readable
// form, so that the name can be had back; for a picture and a refusal alike.
TEST(Info, JsonStaysValidForAFileNameThatIsNotUtf8AndGivesItsBytes) {
    tooltest::ScratchDir dir;
    // E9 opens a three-byte sequence in UTF-8 but a full stop follows it, and FF can't occur in
    // UTF-8 at all, so neither name is valid. The second file holds plain text and takes the
    // refusal path.
    const std::string name = dir.path("caf\xE9.img"), refused = dir.path("\xFF.img");
    tooltest::writeFile(name, qf::format::sampleChart());
    tooltest::writeFile(refused, qf::format::Bytes(40, 'x'));
    const auto hexOf = [](const std::string& s) {
        std::string hex;
        // High half first, so E9 becomes "e9". The unsigned char matters: a negative char would
        // index before the digits.
        for (const unsigned char c : s) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
        return hex;
    };
    for (const std::string& file : {name, refused}) {
        const auto r = tooltest::qfimg({"info", file, "--json"});
        const auto j = nlohmann::json::parse(r.out);
        // EF BF BD is U+FFFD, the replacement character, standing for the one bad byte before the
        // ending.
        EXPECT_NE(j["file"].get<std::string>().find("\xEF\xBF\xBD.img"), std::string::npos);
        // The bytes are those of the whole path as given, directory included. A missing key yields
        // an empty string and so a failed comparison, not an exception.
        EXPECT_EQ(j.value("fileBytes", ""), hexOf(file)) << r.out;
    }
    // A valid name gets no fileBytes, even when the file can't be opened.
    const auto plain = tooltest::qfimg({"info", dir.path("missing.img"), "--json"});
    EXPECT_FALSE(nlohmann::json::parse(plain.out).contains("fileBytes")) << plain.out;
}

// The labels are matched together with their padding, so a change in the column width of the
// report breaks this test as well.
TEST(Info, TextNamesEveryField) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleColourChart());
    const auto r = tooltest::qfimg({"info", dir.path("in.img")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line :
         {"header length:   8 words", "planes:          4", "size:            320 x 200",
          "format:          16-colour planar (8)", "bits per pixel:  4", "dpi:             100 x 100",
          "line bytes:      160", "palette:         16 entries, source: gem"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// The palette's entries only when asked for: -v, --palette (in GEM's
// colours), --palette module (the module's); JSON always holds them.
TEST(Info, ListsThePaletteOnlyWhenAsked) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleColourChart());
    const struct {
        std::vector<std::string> options;
        // Null stands for a run that must list no entries.
        const char* entry8;  // pixel value 8: plane value 7
    } cases[] = {{{}, nullptr},
                 {{"-v"}, "    8: 170 170 170\n"},
                 {{"--palette"}, "    8: 170 170 170\n"},
                 {{"--palette", "module"}, "    8: 192 192 192\n"}};
    for (const auto& c : cases) {
        std::vector<std::string> args{"info", dir.path("in.img")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = tooltest::qfimg(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::size_t lines = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
        if (c.entry8 == nullptr) {
            // Entry 0 would be in any listing, so its absence shows that none was printed.
            EXPECT_EQ(r.out.find("    0: "), std::string::npos) << r.out;
            EXPECT_LT(lines, 20u);
        } else {
            EXPECT_NE(r.out.find(c.entry8), std::string::npos) << r.out;
            // A weak lower bound, one line for each of the 16 entries; the line searched for above
            // is the real check.
            EXPECT_GE(lines, 16u);
        }
    }
    const auto json = tooltest::qfimg({"info", "--json", dir.path("in.img")});
    EXPECT_EQ(nlohmann::json::parse(json.out)["palette"].size(), 16u);
}

TEST(Info, RefusesWhatIsNotGemImgAndReadsStandardInput) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("text.img"), qf::format::Bytes(40, 'x'));
    const auto refused = tooltest::qfimg({"info", dir.path("text.img")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("not a GEM IMG file"), std::string::npos) << refused.err;
    // In text form a refusal leaves standard output empty, unlike --json, which prints an object
    // with the error there.
    EXPECT_EQ(refused.out, "");

    tooltest::writeFile(dir.path("chart.img"), qf::format::sampleChart());
    // The second argument names the file the program gets as its standard input, which "-" tells
    // it to read.
    const auto piped = tooltest::qfimg({"info", "-", "--json"}, dir.path("chart.img"));
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(nlohmann::json::parse(piped.out)["header"]["width"], 640);
}

}  // namespace
