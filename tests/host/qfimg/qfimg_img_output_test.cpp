// SPDX-License-Identifier: MIT
// qfimg writing GEM IMG: PNG, netpbm and GEM IMG inputs told apart by their
// bytes, the pixels back unchanged, the variant options, and the inputs it
// refuses with a message and no output left.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>

#include "gem_writer.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;
namespace fmt = qf::format;

// Runs the qfimg program on small inputs built in memory and checks what it writes as GEM IMG:
// exit status, messages, header fields and pixels. The helpers make the inputs as bytes, the tests
// put them in a scratch directory, run convert, and read the result back through the header reader
// or through a second convert to netpbm. Most pixel checks thus rest on qfimg's own reading of GEM
// IMG as well as its writing. The last test does the same with a corpus of real files, when there
// is one, and compares sizes too.
std::string ppm(std::uint32_t w, std::uint32_t h, const Bytes& rgb) {
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
           std::string(rgb.begin(), rgb.end());
}

// Keeps NUL bytes, since the length comes from the string and not from a terminator; the raster
// strings below rely on that.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A picture of `colours` distinct colours (at most 256) and some stretches.
Bytes picture(std::uint32_t w, std::uint32_t h, unsigned colours) {
    // The caller gets w * h * 3 bytes, which is what ppm() needs behind its header, as it checks
    // no length itself.
    Bytes rgb;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // x / 3 gives runs of three equal pixels and y * 13 shifts the pattern from row to
            // row. With 5 colours, row 0 goes 0 0 0 2 2 2 4 4 4 1 1 1 3 3 3 0, so 16 pixels in one
            // row already show all five.
            const unsigned v = ((x / 3) * 7 + y * 13) % colours;
            // The value itself is the red byte, so two values below 256 can't give the same
            // colour, even where v * 3 wraps in the green byte.
            rgb.push_back(static_cast<std::uint8_t>(v));
            rgb.push_back(static_cast<std::uint8_t>(v * 3));
            rgb.push_back(200);
        }
    return rgb;
}

// An RGBA PNG with libpng: pixel x of each row has alpha x * 255 / (w - 1).
void writeAlphaPng(const std::string& path, std::uint32_t w, std::uint32_t h) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The unit is pixels per metre: 1000000 / 3937 is 254 micrometres, the number the header test
    // expects on both axes.
    png_set_pHYs(png, info, 3937, 3937, PNG_RESOLUTION_METER);  // 100 dpi: 254 um
    png_write_info(png, info);
    Bytes row(std::size_t{w} * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // w must be at least 2, or this divides by zero. At w = 256 the alpha equals x, at w =
            // 64 it climbs in steps of 4 or so from 0 to 255.
            const auto a = static_cast<std::uint8_t>(x * 255 / (w - 1));
            std::uint8_t px[4] = {0, 0, 0, a};
            std::copy(px, px + 4, &row[4 * x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// The conversions form a chain, each fed by the output of the one before: in.ppm, a.img, a.png,
// b.ximg, c.img. A pixel lost early therefore shows in the later files too, and the loop at the
// end names the first file that has it wrong.
TEST(QfimgImgOutput, EveryInputKindComesBackWithItsPixels) {
    tooltest::ScratchDir dir;
    const Bytes rgb = picture(37, 21, 40);
    tooltest::writeFile(dir.path("in.ppm"), bytesOf(ppm(37, 21, rgb)));
    // netpbm in, GEM IMG out, and back.
    tooltest::expectOutcome(tooltest::qfimg({"convert", dir.path("in.ppm"), dir.path("a.img")}), 0, "");
    tooltest::expectOutcome(tooltest::qfimg({"convert", dir.path("a.img"), dir.path("a.png")}), 0, "");
    // PNG in, named as if it were netpbm: the content decides.
    std::filesystem::rename(dir.path("a.png"), dir.path("png-really.pbm"));
    tooltest::expectOutcome(tooltest::qfimg({"convert", dir.path("png-really.pbm"), dir.path("b.ximg")}), 0,
                            "");
    // GEM IMG in (recoding), from standard input to standard output.
    const tooltest::RunResult piped =
        tooltest::shell(tooltest::quote(QF_QFIMG_PATH) + " convert -f img - < " +
                        tooltest::quote(dir.path("b.ximg")) + " > " + tooltest::quote(dir.path("c.img")));
    tooltest::expectOutcome(piped, 0, "");
    for (const char* name : {"a.img", "b.ximg", "c.img"}) {
        SCOPED_TRACE(name);
        // back.ppm is written anew in each round; the exit status is checked first, so that a
        // leftover of the round before does not pass for a result unnoticed.
        tooltest::expectOutcome(tooltest::qfimg({"convert", dir.path(name), dir.path("back.ppm")}), 0, "");
        const tooltest::Pnm back = tooltest::readPnm(dir.path("back.ppm"));
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.data, rgb);
        EXPECT_EQ(fmt::readHeader(tooltest::readFile(dir.path(name))).planes,
                  8);  // 40 colours: an XIMG palette
    }
}

// The same 10 x 2 picture comes in three codings and must give one and the same GEM IMG file, byte
// for byte. Row one, 1010101011, packs into AA C0 and row two, 0000011111, into 07 C0, the last
// six bits of each row being padding.
TEST(QfimgImgOutput, BilevelInputsGiveThePlainOnePlaneFile) {
    tooltest::ScratchDir dir;
    // Plain and raw PBM of the same picture, and a PAM of it.
    const std::string plain = "P1\n# a comment\n10 2\n1 0 1 0 1 0 1 0 1 1\n0000011111\n";
    const Bytes raw = bytesOf(std::string("P4\n10 2\n") + std::string("\xAA\xC0\x07\xC0", 4));
    // PAM counts the other way round from PBM: 1 is white and 0 black, so these samples are the
    // inverse of the P1 digits. The length of 20, one byte a sample, is needed because the literal
    // starts with a NUL.
    const std::string pam = "P7\nWIDTH 10\nHEIGHT 2\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" +
                            std::string("\0\1\0\1\0\1\0\1\0\0\1\1\1\1\1\0\0\0\0\0", 20);
    tooltest::writeFile(dir.path("p1.pbm"), bytesOf(plain));
    tooltest::writeFile(dir.path("p4.pbm"), raw);
    tooltest::writeFile(dir.path("p7.pam"), bytesOf(pam));
    Bytes first;
    for (const char* in : {"p1.pbm", "p4.pbm", "p7.pam"}) {
        SCOPED_TRACE(in);
        tooltest::expectOutcome(tooltest::qfimg({"convert", dir.path(in), dir.path("out.img")}), 0, "");
        const Bytes file = tooltest::readFile(dir.path("out.img"));
        const fmt::ImgHeader h = fmt::readHeader(file);
        EXPECT_EQ(h.headerWords, 8);
        EXPECT_EQ(h.planes, 1);
        // PBM and PAM carry no resolution, so this is the size qfimg takes by default.
        EXPECT_EQ(h.pixelWidthUm, 85);
        // The first input sets the reference and is then compared with itself; the check bites
        // from the second input on.
        if (first.empty()) first = file;
        EXPECT_EQ(file, first);
    }
    tooltest::expectOutcome(tooltest::qfimg({"convert", dir.path("out.img"), dir.path("back.pbm")}), 0, "");
    // Comparing whole files and not just pixels also pins the form of the PBM header and the zero
    // padding bits.
    EXPECT_EQ(tooltest::readFile(dir.path("back.pbm")), raw);
}

// With 256 columns the ramp of writeAlphaPng goes through each alpha value from 0 to 255 once a
// row, so the loop at the end checks the whole range of the blend.
TEST(QfimgImgOutput, AlphaIsCompositedOnWhiteAndThePixelSizeFollowsPhys) {
    tooltest::ScratchDir dir;
    writeAlphaPng(dir.path("a.png"), 256, 2);
    const tooltest::RunResult r = tooltest::qfimg({"convert", dir.path("a.png"), dir.path("a.img")});
    EXPECT_EQ(r.exitCode, 0);
    // The loss of alpha is told on standard error while the status stays 0: a notice, not a
    // refusal.
    EXPECT_NE(r.err.find("composited on white"), std::string::npos) << r.err;
    const fmt::ImgHeader h = fmt::readHeader(tooltest::readFile(dir.path("a.img")));
    EXPECT_EQ(h.pixelWidthUm, 254);
    EXPECT_EQ(h.pixelHeightUm, 254);
    tooltest::expectOutcome(tooltest::qfimg({"convert", dir.path("a.img"), dir.path("a.ppm")}), 0, "");
    const tooltest::Pnm back = tooltest::readPnm(dir.path("a.ppm"));
    // Must hold before data is indexed. The loop then looks at the red byte of the first row only.
    ASSERT_TRUE(back.ok);
    // Black at alpha a over white: 255 - a.
    for (std::uint32_t x = 0; x < 256; ++x) EXPECT_EQ(back.data[3 * x], 255 - x) << x;
}

// Each case gives the options and the header they must lead to. The word count tells the variants
// apart: 8 for the plain header, 11 for an XIMG header without palette, and 3 more for each
// palette entry, so 2, 16 and 256 entries give 17, 59 and 779 words.
TEST(QfimgImgOutput, OptionsChooseTheVariant) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("bw.pbm"), bytesOf(std::string("P4\n8 2\n\xF0\x0F", 10)));
    // Five colours are more than 2 planes can number, and the expected default is 4 planes with a
    // palette of 16 entries; --planes 8 widens it to 256.
    tooltest::writeFile(dir.path("c.ppm"), bytesOf(ppm(16, 4, picture(16, 4, 5))));
    struct Case {
        const char* input;
        std::vector<std::string> options;
        std::uint16_t headerWords, planes, pixelWidth, pixelHeight;
    } cases[] = {
        {"bw.pbm", {}, 8, 1, 85, 85},
        {"bw.pbm", {"--planes", "4"}, 8, 4, 85, 85},
        {"bw.pbm", {"--variant", "ximg"}, 11 + 3 * 2, 1, 85, 85},
        {"bw.pbm", {"--planes", "24"}, 11, 24, 85, 85},
        {"bw.pbm", {"--pixel-size", "100,200"}, 8, 1, 100, 200},
        {"c.ppm", {}, 11 + 3 * 16, 4, 85, 85},
        {"c.ppm", {"--planes", "8"}, 11 + 3 * 256, 8, 85, 85},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"convert", dir.path(c.input), dir.path("out.img")};
        // The options go behind the file names, so the test also needs qfimg to accept them there.
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(args.back());
        tooltest::expectOutcome(tooltest::qfimg(args), 0, "");
        const fmt::ImgHeader h = fmt::readHeader(tooltest::readFile(dir.path("out.img")));
        EXPECT_EQ(h.headerWords, c.headerWords);
        EXPECT_EQ(h.planes, c.planes);
        EXPECT_EQ(h.pixelWidthUm, c.pixelWidth);
        EXPECT_EQ(h.pixelHeightUm, c.pixelHeight);
    }
}

// The test does not make the folder itself, so the run has to. Each output takes the name of its
// input with the ending replaced by .img, whichever kind the input was.
TEST(QfimgImgOutput, BatchesWriteOneFileEachIntoTheFolder) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("a.pbm"), bytesOf(std::string("P4\n8 1\n\xF0", 8)));
    tooltest::writeFile(dir.path("b.ppm"), bytesOf(ppm(3, 1, picture(3, 1, 3))));
    tooltest::expectOutcome(tooltest::qfimg({"convert", "-q", "-o", dir.path("out"), "-f", "img",
                                             dir.path("a.pbm"), dir.path("b.ppm")}),
                            0, "");
    EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"a.img", "b.img"}));
}

// Status 2 sets a wrong command line apart from a picture that is refused, which ends with 1. The
// third case names no format for its folder, and that counts as another output than GEM IMG too.
TEST(QfimgImgOutput, ItsOptionsWithAnotherOutputAreAUsageError) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("bw.pbm"), bytesOf(std::string("P4\n8 1\n\xF0", 8)));
    const std::vector<std::string> cases[] = {
        {"convert", dir.path("bw.pbm"), dir.path("out.png"), "--planes", "4"},
        {"convert", dir.path("bw.pbm"), dir.path("out.ppm"), "--variant", "ximg"},
        {"convert", "-o", dir.path("out"), dir.path("bw.pbm"), "--pixel-size", "100"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        tooltest::expectOutcome(tooltest::qfimg(args), 2, "are for GEM IMG output");
        // Neither an output file nor the folder "out" may be there afterwards, so the options have
        // to be checked before anything is created.
        EXPECT_EQ(dir.list(), std::vector<std::string>{"bw.pbm"});
    }
}

// One input qfimg must refuse: message is a part of the text expected on standard error, and name
// only labels a failure.
struct Refusal {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    const char* message;
};

TEST(QfimgImgOutput, RefusesWithAMessageAndLeavesNoOutput) {
    // writeAlphaPng writes to a path, so the PNG takes a detour through a scratch directory of its
    // own; the bytes are read into a string before that directory goes out of scope.
    const std::string png = [] {
        tooltest::ScratchDir d;
        writeAlphaPng(d.path("x.png"), 64, 64);
        const Bytes b = tooltest::readFile(d.path("x.png"));
        return std::string(b.begin(), b.end());
    }();
    // 16 x 16 pixels are 256, well over the limit of 100 that its case sets.
    const std::string gemPicture = [] {
        fmt::Layout layout;
        layout.width = layout.height = 16;
        const Bytes file = fmt::writeImg(layout, Bytes(256, 1));
        return std::string(file.begin(), file.end());
    }();
    // Each input breaks one rule and keeps the others, so that the message can only come from that
    // rule. The oversized PBMs carry their full raster, 32768 / 8 = 4096 bytes for the wide one
    // and 32768 for the tall one, or they could be refused as cut short instead. The case for
    // --max-pixels 15 has 8 x 2 = 16 pixels, one too many.
    const Refusal cases[] = {
        {"not a picture", "hello, this is text\n", {}, "not a picture qfimg can read"},
        {"a cut PNG", png.substr(0, png.size() / 2), {}, "cut PNG"},
        {"0 pixels", "P4\n0 5\n", {}, "0 pixels"},
        {"more than 32767 a side", "P4\n32768 1\n" + std::string(4096, '\0'), {}, "32767 a side"},
        {"more than 32767 rows", "P4\n8 32768\n" + std::string(32768, '\0'), {}, "32767 a side"},
        {"more than --max-pixels", "P4\n8 2\n\xF0\x0F", {"--max-pixels", "15"}, "--max-pixels"},
        {"a cut PBM", "P4\n8 4\n\xF0", {}, "cut short"},
        {"a GEM IMG of more than --max-pixels",
         gemPicture,
         {"--max-pixels", "100"},
         "more than --max-pixels 100"},
        {"other colours in a plain header",
         ppm(4, 1, picture(4, 1, 4)),
         {"--variant", "plain"},
         "GEM's 16-colour table"},
        {"five colours in 2 planes",
         ppm(16, 1, picture(16, 1, 5)),
         {"--planes", "2"},
         "more than 2 planes hold"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        tooltest::ScratchDir dir;
        // The name has no ending, which leaves only the bytes to tell the kind of input.
        tooltest::writeFile(dir.path("in"), bytesOf(c.input));
        std::vector<std::string> args{"convert", dir.path("in"), dir.path("out.img")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const tooltest::RunResult r = tooltest::qfimg(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The directory is new for each case, so an output file found here, even a partial one,
        // comes from this run.
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in"});
    }
}

}  // namespace

namespace {

// The shared corpus's real files recoded: the same pixels back, and the
// bilevel ones smaller than the programs that made them and than pbmtogem
// made them from their pixels.
TEST(QfimgImgOutput, RealFilesRecodeToTheirPixelsAndNoLargerThanTheirMakers) {
    const std::filesystem::path dir = QF_CORPUS_DIR;
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << QF_CORPUS_DIR;
    // command -v ends with 0 only when the shell finds the program; without it the comparison with
    // pbmtogem is left out and the rest still runs.
    const bool pbmtogem = tooltest::shell("command -v pbmtogem").exitCode == 0;
    tooltest::ScratchDir scratch;
    std::size_t recoded = 0;
    for (const auto& sub : {dir, dir / "variants"}) {
        if (!std::filesystem::is_directory(sub)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(sub)) {
            // Also passes over the .ref.pbm files that lie beside the pictures.
            if (entry.path().extension() != ".img") continue;
            const std::string in = entry.path().string(), name = entry.path().stem().string();
            SCOPED_TRACE(name);
            // Files qfimg does not show whole are no test of the writer.
            if (tooltest::qfimg({"convert", "--strict", in, scratch.path(name + ".ppm")}).exitCode != 0)
                continue;
            tooltest::expectOutcome(tooltest::qfimg({"convert", in, scratch.path(name + ".img")}), 0, "");
            tooltest::expectOutcome(
                tooltest::qfimg({"convert", scratch.path(name + ".img"), scratch.path(name + ".back.ppm")}),
                0, "");
            // Both files are qfimg's own rendering, one of the original and one of the recoded
            // file, so equal bytes mean that recoding changed nothing qfimg shows.
            EXPECT_EQ(tooltest::readFile(scratch.path(name + ".back.ppm")),
                      tooltest::readFile(scratch.path(name + ".ppm")));
            // Counted before the plane check below, so colour files count as well.
            ++recoded;
            // The size promises are for one-plane sources only; files with more planes end here,
            // with their pixels checked.
            if (fmt::readHeader(tooltest::readFile(in)).planes != 1) continue;
            const std::uintmax_t ours = std::filesystem::file_size(scratch.path(name + ".img"));
            // Strictly smaller than the original, whereas a tie with pbmtogem further down is
            // allowed.
            EXPECT_LT(ours, std::filesystem::file_size(in));
            if (pbmtogem) {
                // With pbmtogem installed, each bilevel file that gets this far needs its .ref.pbm
                // beside it, or the conversion fails and ends the test.
                const std::string ref = (sub / (name + ".ref.pbm")).string();
                ASSERT_EQ(tooltest::shell("pbmtogem " + tooltest::quote(ref) + " > " +
                                          tooltest::quote(scratch.path(name + ".pbmtogem.img")))
                              .exitCode,
                          0);
                EXPECT_LE(ours, std::filesystem::file_size(scratch.path(name + ".pbmtogem.img")));
            }
        }
    }
    // Without this, a corpus with no .img files, or with none that pass --strict, would let the
    // test succeed having compared nothing.
    EXPECT_GT(recoded, 0u);
}

}  // namespace
