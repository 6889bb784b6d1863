// SPDX-License-Identifier: MIT
// qfimg's refusals and failures: a clear one-line message, a non-zero exit,
// no crash, and nothing left under the output's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "gem_encoder.h"
#include "shell_case.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;

// Builds the start of a GEM IMG file from four header fields, which may be implausible on purpose:
// the refusal table passes 0 planes, 0 width or a header length of 900 words. The tail added here
// keeps a case from being refused for lack of data, so the refusal comes from the field under
// test.
Bytes header(std::uint16_t words, std::uint16_t planes, std::uint16_t width, std::uint16_t height) {
    Bytes out =
        qf::format::headerBytes({.headerWords = words, .planes = planes, .width = width, .height = height});
    out.resize(out.size() + 64, 0x01);  // some coded data: solid runs of one byte
    return out;
}

// One row of the refusal table. The rows use designated initializers, which must follow the order
// of declaration, so a new field has to go where the existing rows can still name theirs in order.
// `message` has no default on purpose of use: a row without it would hand a null pointer to the
// search in stderr.
struct Refusal {
    // Becomes the gtest case name, so it has to be unique and made of letters, digits and
    // underscores. The test body also compares it with "input_is_a_directory".
    const char* name;
    Bytes file = {};              // written as in.img unless `input` is set
    // When this is set, `file` is ignored and in.img is not created, so the named path does not
    // exist unless the test makes it.
    const char* input = nullptr;  // a path relative to the scratch directory instead
    std::vector<std::string> extra = {};
    const char* output = "out.png";  // relative to the scratch directory
    // 1 is for input or output that fails; the two rows about an output format qfimg does not know
    // override it with 2, the status of a usage error.
    int exitCode = 1;
    const char* message;  // expected in stderr
};

class ConvertRefusals : public ::testing::TestWithParam<Refusal> {};

// Runs one conversion per row in a scratch directory of its own, then checks the exit status, the
// message, an empty standard output and the names left in the directory. The last check covers a
// half-written output as well as directories created on the way to it.
TEST_P(ConvertRefusals, SayWhyExitNonZeroAndLeaveNoOutput) {
    const Refusal& c = GetParam();
    tooltest::ScratchDir dir;
    std::string in = dir.path("in.img");
    // Nothing is written for a row with `input`, so missing.img really is missing when qfimg tries
    // to open it.
    if (c.input != nullptr)
        in = dir.path(c.input);
    else
        tooltest::writeFile(in, c.file);
    // The directory is chosen by the row's name, not by a field. If the row is renamed without
    // changing this line, adir is not created and the run reports that it cannot open the input
    // instead of that it cannot read it.
    if (std::string(c.name) == "input_is_a_directory") std::filesystem::create_directory(in);
    std::vector<std::string> args{"convert", in, dir.path(c.output)};
    // The extra options go after IN and OUT, so --force, --format and --module are also shown to
    // work behind the file names.
    args.insert(args.end(), c.extra.begin(), c.extra.end());

    const tooltest::RunResult r = tooltest::qfimg(args);
    // Checked apart from the exit status, so that a run ended by a signal shows up as a crash and
    // not merely as a wrong number.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
    EXPECT_EQ(r.out, "");
    // Nothing under the output name, and no temporary file beside it.
    const std::vector<std::string> left = dir.list();
    // The input is the one name allowed to stay. For missing.img the list should be empty and the
    // loop does nothing; for the output no/such/dir/out.png a newly made directory "no" would be
    // caught here too.
    for (const std::string& name : left)
        EXPECT_TRUE(name == "in.img" || (c.input != nullptr && name == c.input)) << "left behind: " << name;
}

// Several rows sit just past a limit or work as pairs. Fifteen bytes is one short of the 16-byte
// header. A length of 900 words means 1800 bytes, more than the file has. zero_width and
// forced_but_without_pixels use the same header: without --force the size is called implausible,
// and with it the file gets past that check and is then stopped because 0 x 8 has no pixels.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertRefusals,
    ::testing::Values(
        Refusal{.name = "missing_input",
                .input = "missing.img",
                .message = "missing.img: cannot open: No such file or directory"},
        Refusal{
            .name = "input_is_a_directory", .input = "adir", .message = "adir: cannot read: Is a directory"},
        Refusal{.name = "shorter_than_a_header",
                .file = Bytes(15, 0x00),
                .message = "not a GEM IMG file: too short for a GEM IMG header (15 bytes)"},
        Refusal{.name = "empty_file", .file = Bytes{}, .message = "too short for a GEM IMG header (0 bytes)"},
        Refusal{.name = "header_length_too_small",
                .file = header(2, 1, 8, 8),
                .message = "header length 2 words is not that of a GEM IMG file"},
        Refusal{.name = "header_longer_than_the_file",
                .file = header(900, 1, 8, 8),
                .message = "header of 900 words is longer than the file"},
        Refusal{.name = "no_planes", .file = header(8, 0, 8, 8), .message = "plane count 0"},
        Refusal{.name = "zero_width", .file = header(8, 1, 0, 8), .message = "implausible size 0 x 8"},
        Refusal{.name = "all_ones_header", .file = Bytes(64, 0xFF), .message = "not a GEM IMG file"},
        Refusal{.name = "png_signature",
                .file = Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0},
                .message = "not a GEM IMG file"},
        Refusal{.name = "forced_but_without_pixels",
                .file = header(8, 1, 0, 8),
                .extra = {"--force"},
                .message = "the image has no pixels (0 x 8)"},
        Refusal{.name = "output_directory_missing",
                .file = header(8, 1, 8, 8),
                .output = "no/such/dir/out.png",
                .message = "no/such/dir/out.png: cannot write: No such file or directory"},
        Refusal{.name = "unknown_output_extension",
                .file = header(8, 1, 8, 8),
                .output = "out.gif",
                .exitCode = 2,
                .message = "qfimg does not write .gif files; it writes png, pnm, pbm, pgm, ppm, pam and img"},
        Refusal{.name = "unknown_format_name",
                .file = header(8, 1, 8, 8),
                .extra = {"--format", "tiff"},
                .exitCode = 2,
                .message = "unknown format 'tiff'"},
        Refusal{.name = "pbm_for_a_colour_picture",
                .file = qf::format::planarNoise(16, 4),
                .output = "out.pbm",
                .message = "PBM holds only bilevel pictures"},
        Refusal{.name = "module_missing",
                .file = header(8, 1, 8, 8),
                .extra = {"--module", "/nonexistent/libqf_img.so"},
                .message = "cannot load the module"}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// A picture that PBM cannot hold makes the conversion fail, as in the pbm_for_a_colour_picture
// row, but here out.pbm already exists. The old three bytes must survive, so the output may not be
// truncated before the conversion is known to succeed.
TEST(ConvertFailure, KeepsAnEarlierFileOfTheOutputsNameIntact) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::planarNoise(32, 8));
    tooltest::writeFile(dir.path("out.pbm"), Bytes{'o', 'l', 'd'});
    const auto r = tooltest::qfimg({"convert", dir.path("in.img"), dir.path("out.pbm")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(tooltest::readFile(dir.path("out.pbm")), (Bytes{'o', 'l', 'd'}));
    // The exact list also rules out a temporary file left beside the old output.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.img", "out.pbm"}));
}

// Names with control characters are quoted in messages as the shell reads
// them back, so that no line end or escape sequence reaches the terminal.
TEST(ConvertFailure, NamesWithControlCharactersAreQuoted) {
    // The names are made by printf inside the shell command, so the backslashes are doubled: C++
    // turns \\n into \n, and printf turns that into a line end. In the expected text the name is
    // split into quoted pieces, for example 'in', then $'\n', then 'put.img', which a shell joins
    // back into the original name.
    tooltest::ScratchDir dir;
    // Forty bytes are more than a 16-byte header, so this file is refused for its content and not
    // for being too short.
    tooltest::writeFile(dir.path("x\ty.img"), Bytes(40, 'x'));
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleChart());
    // The cases cover an input that is missing, an input that is refused, an output that cannot be
    // written and a batch with -o. In the batch the second name also holds an apostrophe, which
    // has to be closed, escaped and reopened as '\''. One input that cannot be opened is enough to
    // make the batch exit with 1.
    const struct {
        const char* command;
        const char* message;
    } cases[] = {
        {"{q} convert \"$(printf 'in\\nput.img')\" out.png",
         "qfimg: 'in'$'\\n''put.img': cannot open: No such file"},
        {"{q} convert \"$(printf 'x\\ty.img')\" out.png", "qfimg: 'x'$'\\t''y.img': not a GEM IMG file"},
        {"{q} convert in.img \"$(printf 'no\\033[1mdir/out.png')\"",
         "qfimg: 'no'$'\\033''[1mdir/out.png': cannot write"},
        {"{q} convert -o out in.img \"$(printf \"it's\\r.img\")\"",
         "qfimg: 'it'\\''s'$'\\r''.img': cannot open"},
    };
    for (const auto& c : cases) {
        const auto r = tooltest::shellIn(dir, c.command);
        EXPECT_EQ(r.exitCode, 1) << c.command << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << ": " << r.err;
        // The line end is left out of this set because the message itself ends with one; the line
        // end inside a name is covered by the exact text searched for above.
        EXPECT_EQ(r.err.find_first_of("\t\r\033"), std::string::npos) << c.command << ": " << r.err;
    }
}

// A write that fails says why, as the system gives it, in every format
// (a picture whose output passes the output buffer many times over).
TEST(ConvertFailure, AFullDeviceGivesTheSystemsReason) {
    // On Linux /dev/full accepts being opened and fails writes with "No space left on device", so
    // the error arises while pixels are written, not at opening. The picture has 16,000,000
    // pixels; at three bytes a pixel the PPM is about 48 MB.
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(4000, 4000));
    for (const char* format : {"png", "ppm"}) {
        SCOPED_TRACE(format);
        // -f is needed because /dev/full has no extension from which the format could be told.
        const tooltest::RunResult r =
            tooltest::qfimg({"convert", "-f", format, dir.path("in.img"), "/dev/full"});
        tooltest::expectOutcome(r, 1, "/dev/full: write failed: No space left on device");
    }
}

// "plain" is a regular file used as if it were a directory, so the system answers with "Not a
// directory", a different error from the missing directory in the refusal table.
TEST(ConvertFailure, AnOutputPathThroughAFileIsReportedNotCrashed) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleChart());
    tooltest::writeFile(dir.path("plain"), Bytes{1});
    const auto r = tooltest::qfimg({"convert", dir.path("in.img"), dir.path("plain/out.png")});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("plain/out.png: cannot write: Not a directory"), std::string::npos) << r.err;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.img", "plain"}));
}

// Runs the same file twice. The first run, without --force, has to fail; otherwise the success of
// the second would say nothing about the option.
TEST(ConvertForce, PassesAFileThatIsNotRecognisedToTheModuleWithAWarning) {
    tooltest::ScratchDir dir;
    // One plane of 8 pixels is one byte a row, so the 64 coded bytes are more than the two rows
    // need.
    tooltest::writeFile(dir.path("in.img"), header(7, 1, 8, 2));  // 7 words: read as 8 by the module
    const auto refused = tooltest::qfimg({"convert", dir.path("in.img"), dir.path("out.png")});
    EXPECT_EQ(refused.exitCode, 1);
    const auto forced = tooltest::qfimg({"convert", dir.path("in.img"), dir.path("out.png"), "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(forced.err.find("decoded anyway (--force)"), std::string::npos) << forced.err;
    const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
    ASSERT_TRUE(png.ok) << png.error;
    // The size has to come from the forced header, which shows that its fields were read in the
    // right places despite the odd length.
    EXPECT_EQ(png.width, 8u);
    EXPECT_EQ(png.height, 2u);
}

TEST(ConvertTruncated, WarnsOfTheLineWhereTheDataEndsAndWritesEveryLine) {
    // 64 x 40, every row different literal data: 2 + 8 bytes a row after the
    // 16-byte header. Cut in the middle of row 21.
    constexpr std::uint16_t w = 64, h = 40;
    // 64 pixels at one bit each are 8 bytes a row, 320 bytes for the picture.
    Bytes bits(8 * h);
    // The remainder is taken before the addition, so the values run from 17 to 216 and are never
    // 0x00 or 0xFF, which could be coded as solid runs. Neighbouring bytes differ, and no row
    // equals the one above it. Byte 29, for example, is 17 + 203 % 200 = 20.
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(0x11 + i * 7 % 200);
    qf::format::EncodeOptions noRep;
    // With replication off, a row is coded on its own, which the fixed 10 bytes a row below depend
    // on.
    noRep.replication = qf::format::Replication::Off;
    Bytes file = qf::format::encodeBilevel(w, h, bits, {}, noRep);
    // 16 + 10 * 40 = 416 bytes. The cut below is computed from this layout, so the test stops here
    // if the encoder codes the rows in another way.
    ASSERT_EQ(file.size(), 16u + 10u * h);
    // Keeps 221 bytes: the header, 20 whole rows, and 5 bytes of the next one. Two of those 5
    // introduce the literal, which leaves 3 data bytes, or 24 pixels.
    file.resize(16 + 10 * 20 + 5);
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), file);

    const auto r = tooltest::qfimg({"convert", dir.path("in.img"), dir.path("out.png")});
    // A truncated picture is still written, so it counts as a success with a warning.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("in.img: the file ends before its last line (in line 21 of 40); line 21 is shown as "
                         "far as the file holds it, the rest as the background (white)"),
              std::string::npos)
        << r.err;
    const tooltest::Png png = tooltest::readPng(dir.path("out.png"));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.height, h);
    // The leftmost pixel is the highest bit, and a set bit is black, which is sample 0 in the PNG.
    // Byte 152, the first of y = 19, is 17 + 1064 % 200 = 81, or 01010001, so x = 0 gives 1 and x
    // = 1 gives 0.
    for (std::uint32_t x = 0; x < w; ++x) {
        ASSERT_EQ(png.sample(x, 19), ((bits[19 * 8 + x / 8] >> (7 - x % 8)) & 1u) ? 0u : 1u);
        // The line the data ends in as far as the file holds it (three of
        // its literal's eight bytes), then white; every line after it white.
        ASSERT_EQ(png.sample(x, 20), x < 24 && ((bits[20 * 8 + x / 8] >> (7 - x % 8)) & 1u) ? 0u : 1u) << x;
        ASSERT_EQ(png.sample(x, h - 1), 1u);
    }

    // A whole file gives no warning.
    tooltest::writeFile(dir.path("whole.img"), qf::format::encodeBilevel(w, h, bits, {}, noRep));
    // The same picture uncut has to leave stderr empty, so the warning is tied to the missing
    // data.
    const auto whole = tooltest::qfimg({"convert", dir.path("whole.img"), dir.path("whole.png")});
    EXPECT_EQ(whole.exitCode, 0);
    EXPECT_EQ(whole.err, "");
}

// Every kind of usage error: exit 2 and one line naming the problem.
TEST(Usage, ErrorsExitTwoWithOneLineNamingTheProblem) {
    // The message is a part of the expected line. Where a short option such as -j has a long form,
    // the error names the long one, so those rows look for --jobs.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"bogus"}, "qfimg: unknown command 'bogus'"},
        {{}, "qfimg: a command is needed: convert or info"},
        {{"--frobnicate"}, "--frobnicate"},
        {{"convert", "a.img", "b.img", "c.png"}, "convert takes IN OUT, or -o DIR FILES..."},
        {{"convert"}, "convert takes IN OUT"},
        {{"convert", "-r", "dir"}, "-r needs -o DIR"},
        {{"convert", "-0", "-o", "out", "a.img"}, "-0 says how --files-from LIST ends its names"},
        {{"convert", "--bogus", "a.img", "b.png"}, "--bogus"},
        {{"convert", "-j", "0", "a.img", "b.png"}, "--jobs"},
        {{"convert", "-j", "many", "a.img", "b.png"}, "--jobs"},
        {{"convert", "--max-pixels", "lots", "a.img", "b.png"}, "--max-pixels"},
        {{"convert", "-o"}, "-o"},
        {{"convert", "--files-from", "list", "a.img"}, "--files-from needs -o DIR"},
        {{"convert", "-f", "tiff", "a.img", "b.png"}, "unknown format 'tiff'"},
        {{"convert", "a.img", "b.gif"}, "b.gif: qfimg does not write .gif files"},
        {{"info"}, "qfimg: info takes FILES..."},
        {{"info", "--bogus", "a.img"}, "--bogus"},
        {{"info", "-", "-"}, "standard input can be read only once"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        const auto r = tooltest::qfimg(c.args);
        // Also when the module cannot be loaded: the arguments are checked first.
        std::vector<std::string> noModule{"--module", "/nonexistent/libqf_img.so"};
        // --module goes in front of the case's own arguments. A module that cannot be loaded gives
        // exit 1 elsewhere, so a 2 here shows that the arguments were judged before loading.
        noModule.insert(noModule.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(tooltest::qfimg(noModule).exitCode, 2) << "--module ... " << line;
        EXPECT_EQ(r.exitCode, 2) << line << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << ": " << r.err;
        // Exactly one line end means one line of output, with no usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << line << ": " << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
    // Help that was asked for is a success and goes to standard output, unlike the errors above.
    const auto help = tooltest::qfimg({"convert", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--no-clobber"), std::string::npos);
}

TEST(Usage, VersionNamesQfimgAndTheModulesVersionAndBuildDate) {
    const auto r = tooltest::qfimg({"--version"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // rfind with position 0 can match at the start alone, so this is a "starts with" test.
    EXPECT_EQ(r.out.rfind("qfimg " QF_PROJECT_VERSION "\n", 0), 0u) << r.out;
    // The module's marker version, then the date and time its information
    // queries give: "Mmm dd yyyy hh:mm:ss".
    const std::string marker = "libqf_img.so 8.5.8.210.2512230113, built ";
    const std::size_t at = r.out.find(marker);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Searches backwards from the marker for a line that begins with "module ".
    EXPECT_NE(r.out.rfind("\nmodule ", at), std::string::npos) << r.out;
    const std::string when = r.out.substr(at + marker.size());
    const std::string shape = "Aaa _9 9999 99:99:99\n";
    // Equal length keeps when[i] in bounds in the loop and shows that nothing follows the time but
    // the line end.
    ASSERT_EQ(when.size(), shape.size()) << when;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = when[i], want = shape[i];
        // In the shape, A is a capital, a is a small letter, 9 is a digit, and _ is a digit or a
        // space, since the day may be padded as in "Jan  5". Other characters stand for
        // themselves. The casts are needed because the character functions are undefined for
        // negative char values.
        const bool fits = want == 'A'   ? std::isupper(static_cast<unsigned char>(c))
                          : want == 'a' ? std::islower(static_cast<unsigned char>(c))
                          : want == '9' ? std::isdigit(static_cast<unsigned char>(c))
                          : want == '_' ? c == ' ' || std::isdigit(static_cast<unsigned char>(c))
                                        : c == want;
        EXPECT_TRUE(fits) << "at " << i << " of " << when;
    }
    // The version output includes what the module reports, so it fails when the module cannot be
    // loaded.
    const auto missing = tooltest::qfimg({"--module", "/nonexistent/libqf_img.so", "--version"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot load the module"), std::string::npos) << missing.err;
}

// The installed bash completion, run as bash runs it on TAB.
TEST(Usage, BashCompletionOffersCommandsOptionsAndFormats) {
    // The completion script relies on this library, so the test is skipped where it is not
    // installed.
    const char* library = "/usr/share/bash-completion/bash_completion";
    if (!tooltest::exists(library)) GTEST_SKIP() << "no bash-completion";
    // The formats come from the qfimg being completed: the built one.
    const std::string script =
        "PATH=" + tooltest::quote(std::filesystem::path(QF_QFIMG_PATH).parent_path()) + ":$PATH; source " +
        library + "; source " + tooltest::quote(QF_QFIMG_COMPLETION) +
        "; c() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=\"$*\";"
        " COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _qfimg; echo \"${COMPREPLY[*]}\"; };"
        " c qfimg ''; c qfimg con; c qfimg convert -f p; c qfimg convert --no; c qfimg info --j;"
        // Options anywhere: convert's without the command, before or after a file.
        " c qfimg --no; c qfimg scan.img --rec; c qfimg -j 2 in.img --for";
    // Bash is named explicitly because the script uses arrays. Its function c fills the COMP_
    // variables as bash would with the cursor at the end of the last word, calls _qfimg and prints
    // COMPREPLY on one line. The eight calls therefore give the eight lines expected below, in
    // order.
    const auto r = tooltest::shell("bash -c " + tooltest::quote(script));
    EXPECT_EQ(
        r.out,
        "convert info\nconvert\npng pnm pbm pgm ppm pam\n--no-clobber\n--json\n--no-clobber\n--recursive\n"
        "--format --force\n")
        << r.err;
}

}  // namespace
