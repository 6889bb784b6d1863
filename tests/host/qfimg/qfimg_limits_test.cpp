// SPDX-License-Identifier: MIT
// What qfimg converts and what it refuses: pictures larger than --max-pixels,
// files that end early (a warning, or an error with --strict), and files
// that only the module shows, in part (refused unless --force; --strict
// refuses them always), while those shown right pass without a word.
#include <gtest/gtest.h>

#include "gem_encoder.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;

// The eight header words alone, or with a ninth.
Bytes header(std::uint16_t planes, std::uint16_t width, std::uint16_t height, std::uint16_t words = 8,
             std::uint16_t ninth = 0) {
    // With words = 8 the header is sixteen bytes, eight words of two bytes each; fields not named
    // here keep the defaults of ImgHeader.
    qf::format::ImgHeader h{.headerWords = words, .planes = planes, .width = width, .height = height};
    // The ninth word is set only when the header has room for it, so `ninth` has no effect on an
    // eight-word header.
    if (words == 9) h.colourWord = ninth;
    // No row follows the header, so a picture made from it ends in its first line. The cases rely
    // on this both for huge sizes at no cost and for files that end early.
    return qf::format::headerBytes(h);
}

// A whole picture of `planes` planes; with `extended` an 11-word header
// whose last three words are the "XIMG" extension, colour model 0.
Bytes planar(unsigned planes, bool extended = false) {
    const std::uint16_t extraWords = extended ? 3 : 0;
    // One value per pixel, 960 in all, which is the number that the cases with --max-pixels 959
    // and 960 are built around.
    std::vector<std::uint8_t> values(48 * 20);
    // The row number i / 48 keeps neighbouring rows apart: 48 * 7 = 336 is a multiple of 16, so
    // without it all rows would be equal for up to four planes. With two planes, pixel 50 (row 1,
    // column 2) gets (350 + 1) % 4 = 3.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint8_t>((i * 7 + i / 48) % (1u << planes));
    qf::format::ImgHeader h;
    // The length already counts the three words that are inserted further down, 8 + 3 = 11.
    h.headerWords = static_cast<std::uint16_t>(8 + extraWords);
    Bytes file = qf::format::encodePlanar(48, 20, planes, values, h);
    // Four letters and a zero word make six bytes, the three words of extraWords; the two must
    // change together.
    const Bytes ximg{'X', 'I', 'M', 'G', 0, 0};
    // Offset 16 is the end of the eight standard words, so the extension lands between them and
    // the picture data.
    if (extended) file.insert(file.begin() + 16, ximg.begin(), ximg.end());
    return file;
}

// 9-word forms, 16 x 4, complete: rows of 2 bytes for one plane, else 16
// (8-bit) or 48 (24-bit).
Bytes nineWord(std::uint16_t planes, std::uint16_t ninth, std::size_t rowBytes) {
    qf::format::ImgHeader h;
    h.headerWords = 9;
    h.colourWord = ninth;
    // The plane count goes in as given and need not be the depth the module reads: 16 planes with
    // a ninth word of 1 are reported as 8-bit pixels.
    h.planes = planes;
    h.width = 16;
    h.height = 4;
    // The 4 repeats h.height. The rows must stay complete, for example 4 * 48 = 192 bytes in the
    // 24-bit case, so that a refusal is about the layout and not about a file that ends early.
    return qf::format::encodeRows(h, Bytes(4 * rowBytes, 0x42), rowBytes);
}

// Designated initializers must follow the order of these members. `output` and `message` have no
// default and every case has to give them, since a std::string cannot be built from a null
// pointer.
struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> args = {};
    const char* output;  // "-" for standard output
    int exitCode;
    const char* message;  // expected in stderr; "" for an empty stderr
    Bytes sameAs = {};    // when given, a file whose conversion must give the same bytes
};

// Both suites below run through this one fixture, so a new case needs only a table entry.
class Limits : public ::testing::TestWithParam<Case> {};

// Runs one conversion in a scratch folder of its own, checks exit code and stderr, then what was
// left behind: an output on success, nothing but the input on failure.
TEST_P(Limits, ConvertOrRefuseAsTheOptionsSay) {
    const Case& c = GetParam();
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), c.file);
    const std::string out = std::string(c.output) == "-" ? "-" : dir.path(c.output);
    std::vector<std::string> args{"convert", dir.path("in.img"), out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const tooltest::RunResult r = tooltest::qfimg(args);
    tooltest::expectOutcome(r, c.exitCode, c.message);
    if (c.exitCode == 0) {
        if (out != "-") {
            EXPECT_TRUE(tooltest::exists(out));
        }
        // The comparison reads `out` as a file and the reference is a PNG, so a case with sameAs
        // needs a .png output and not "-".
        if (!c.sameAs.empty()) {
            tooltest::writeFile(dir.path("same.img"), c.sameAs);
            // The reference is converted without the case's own args. A failure ends the test
            // here, before a missing same.png is read.
            ASSERT_EQ(tooltest::qfimg({"convert", dir.path("same.img"), dir.path("same.png")}).exitCode, 0);
            EXPECT_EQ(tooltest::readFile(out), tooltest::readFile(dir.path("same.png")));
        }
    } else {
        EXPECT_EQ(r.out, "");
        // The listing includes names that begin with a dot, so a temporary left by the failed run
        // would show up here too.
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.img"}));
    }
}

// The limit is checked against the header's size before missing rows matter: 32767 x 32767 is
// about four times the default 268435456 and fails on its pixels, while with --max-pixels 0 the
// same sixteen bytes get as far as the missing first line. --force does not lift the limit. The
// 959 and 960 cases fix the boundary: a picture of exactly the limit passes.
INSTANTIATE_TEST_SUITE_P(
    HostileHeaders, Limits,
    ::testing::Values(
        Case{.name = "a_gigapixel_in_sixteen_bytes",
             .file = header(1, 32767, 32767),
             .output = "out.pbm",
             .exitCode = 1,
             .message = "in.img: 32767 x 32767 = 1073676289 pixels, more than --max-pixels 268435456 allows"},
        Case{.name = "forced_65535_square_to_standard_output",
             .file = header(1, 65535, 65535),
             .args = {"--force", "-f", "pbm"},
             .output = "-",
             .exitCode = 1,
             .message = "65535 x 65535 = 4294836225 pixels, more than --max-pixels"},
        Case{.name = "above_a_lower_limit",
             .file = planar(1),
             .args = {"--max-pixels", "959"},
             .output = "out.png",
             .exitCode = 1,
             .message = "48 x 20 = 960 pixels, more than --max-pixels 959 allows"},
        Case{.name = "exactly_at_the_limit",
             .file = planar(1),
             .args = {"--max-pixels", "960"},
             .output = "out.png",
             .exitCode = 0,
             .message = ""},
        Case{.name = "no_limit_but_strict_stops_at_the_first_missing_line",
             .file = header(1, 32767, 32767),
             .args = {"--max-pixels", "0", "--strict"},
             .output = "out.pbm",
             .exitCode = 1,
             .message = "in.img: the file ends before its last line (in line 1) (--strict)"},
        Case{.name = "ending_early_is_a_warning",
             .file = header(1, 100, 100),
             .output = "out.png",
             .exitCode = 0,
             .message = "in.img: the file ends before its last line (in line 1 of 100)"},
        Case{.name = "ending_early_quietly",
             .file = header(1, 100, 100),
             .args = {"-q"},
             .output = "out.png",
             .exitCode = 0,
             .message = ""},
        Case{.name = "ending_early_with_strict_is_an_error",
             .file = header(1, 100, 100),
             .args = {"--strict"},
             .output = "out.png",
             .exitCode = 1,
             .message = "ends before its last line (in line 1) (--strict)"}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// Six planes can hold 2^6 = 64 colours, of which planes 0 to 3 give 2^4 = 16, hence the numbers in
// the messages. --strict wins when --force is given as well, yet the grey levels of eight planes
// pass under --strict with a message. The eleven-word case is compared with the plain four-plane
// file to show that the extension words are not taken for picture data.
INSTANTIATE_TEST_SUITE_P(
    ShownInPart, Limits,
    ::testing::Values(
        Case{.name = "eight_planes_without_a_palette_in_grey",
             .file = planar(8),
             .args = {"--strict"},
             .output = "out.png",
             .exitCode = 0,
             .message = "in.img: the file carries no palette; shown as grey levels"},
        Case{
            .name = "six_planes_forced",
            .file = planar(6),
            .args = {"--force"},
            .output = "out.png",
            .exitCode = 0,
            .message =
                "in.img: 6 planes: the module shows planes 0 to 3 only, 16 of the file's 64 colours, and the "
                "file "
                "has no palette (converted so, --force)"},
        Case{.name = "six_planes_forced_but_strict",
             .file = planar(6),
             .args = {"--force", "--strict"},
             .output = "out.png",
             .exitCode = 1,
             .message = "16 of the file's 64 colours, and the file has no palette (--strict)"},
        Case{.name = "six_planes",
             .file = planar(6),
             .output = "out.png",
             .exitCode = 1,
             .message = "6 planes: the module shows planes 0 to 3 only, 16 of the file's 64 colours"},
        Case{.name = "thirty_two_planes_in_an_eight_word_header",
             .file = header(32, 48, 20),
             .output = "out.png",
             .exitCode = 1,
             .message = "in.img: 32 planes without an XIMG header: not a layout the reader shows"},
        Case{.name = "nine_words_eight_bit",
             .file = nineWord(16, 1, 16),
             .output = "out.png",
             .exitCode = 1,
             .message = "a 9-word header with 16 planes: the module reads the data as 8-bit indexed pixels"},
        Case{.name = "nine_words_twenty_four_bit",
             .file = nineWord(24, 0, 48),
             .output = "out.ppm",
             .exitCode = 1,
             .message = "a 9-word header with 24 planes: the module reads the data as 24-bit RGB pixels"},
        Case{.name = "nine_words_one_plane_reads_right",
             .file = nineWord(1, 1, 2),
             .output = "out.pbm",
             .exitCode = 0,
             .message = ""},
        Case{.name = "two_planes_read_right",
             .file = planar(2),
             .output = "out.png",
             .exitCode = 0,
             .message = ""},
        Case{.name = "three_planes_read_right",
             .file = planar(3),
             .output = "out.png",
             .exitCode = 0,
             .message = ""},
        Case{.name = "four_planes_read_right",
             .file = planar(4),
             .output = "out.png",
             .exitCode = 0,
             .message = ""},
        Case{.name = "an_eleven_word_header_reads_right",
             .file = planar(4, true),
             .output = "out.png",
             .exitCode = 0,
             .message = "",
             .sameAs = planar(4)}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
