// SPDX-License-Identifier: MIT
// What a user types before reading the manual: a file where the command
// belongs, no output named (a pipe: standard output; a terminal: refused),
// an output that is a folder, an extension qfimg does not write, standard
// input as the one input of a batch; numbers out of range; info --json on a
// file it cannot read; a copy of qfimg with no module beside it.
#include <gtest/gtest.h>

#include <filesystem>

#include "gem_encoder.h"
#include "shell_case.h"

namespace {

namespace fs = std::filesystem;
using tooltest::Bytes;

// One command line and what should come of it. `made` decides which half of the test body applies:
// a name leads to a check of the picture, and an empty string to a check that nothing was written.
struct FirstTry {
    const char* name;
    const char* command;  // run in a folder that holds in.img (48 x 20) and the folder "folder"
    int exitCode;
    const char* message;  // in standard error; "" for none at all
    const char* made;     // the PNG written: a path, "-" for standard output, "" for none
};

// The plain TESTs further down share this name but not this fixture. That works because the
// parameterised tests are registered as Cases/FirstTries, a suite of its own; gtest does not
// accept two fixture classes in one suite.
class FirstTries : public ::testing::TestWithParam<FirstTry> {};

// Sets up the same small folder for each row, runs the command there through the shell, and checks
// the status and stderr before looking at the files.
TEST_P(FirstTries, DoWhatTheUserMeant) {
    const FirstTry& c = GetParam();
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(48, 20));
    fs::create_directory(dir.path("folder"));
    const tooltest::RunResult r = tooltest::shellIn(dir, c.command);
    tooltest::expectOutcome(r, c.exitCode, c.message);
    // A message, be it an error or the summary of a batch, has to fit on one line.
    if (*c.message != '\0') {
        EXPECT_EQ(tooltest::linesOf(r.err).size(), 1u) << r.err;
    }
    const std::string made = c.made;
    if (made == "-") tooltest::writeFile(dir.path("stdout.png"), Bytes(r.out.begin(), r.out.end()));
    // Reading the file back as a PNG of 48 x 20 shows that the input was really decoded, and that
    // the format is PNG even for a name such as "picture" that has no extension.
    if (!made.empty()) {
        const tooltest::Png png = tooltest::readPng(dir.path(made == "-" ? "stdout.png" : made));
        ASSERT_TRUE(png.ok) << made << ": " << png.error;
        EXPECT_EQ(png.width, 48u);
        EXPECT_EQ(png.height, 20u);
    } else {
        EXPECT_EQ(r.out, "");
        // A refused command may not leave even an empty output, so the folder has to hold exactly
        // what the setup put there.
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"folder", "in.img"}));
        EXPECT_TRUE(dir.list("folder").empty());
    }
}

// A single conversion to a named file is silent, while one into a folder is a batch and prints its
// summary on stderr unless -q is given. In the row that pipes into cat, the shell reports the
// status of cat, so there the PNG itself is the evidence that qfimg worked. In dashes_alone two
// arguments are wrong, but just the first is reported, which keeps the error to one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstTries,
    ::testing::Values(
        FirstTry{"a_file_where_the_command_belongs", "{q} in.img out.png", 0, "", "out.png"},
        FirstTry{"no_output_into_a_pipe", "{q} convert in.img | cat >piped.png", 0, "", "piped.png"},
        FirstTry{"no_output_and_no_command_into_a_file", "{q} in.img >redirected.png", 0, "",
                 "redirected.png"},
        FirstTry{"an_existing_folder_as_the_output", "{q} convert in.img folder", 0,
                 "1 converted, 0 skipped, 0 failed", "folder/in.png"},
        FirstTry{"a_new_folder_ending_in_a_slash", "{q} convert in.img new/", 0,
                 "1 converted, 0 skipped, 0 failed", "new/in.png"},
        FirstTry{
            "an_extension_qfimg_does_not_write", "{q} convert in.img out.jpg", 2,
            "qfimg: out.jpg: qfimg does not write .jpg files; it writes png, pnm, pbm, pgm, ppm, pam and img",
            ""},
        FirstTry{"no_extension", "{q} convert in.img out", 2,
                 "cannot tell the output format from 'out' (no extension); name it with --format: png, pnm, "
                 "pbm, pgm, ppm, pam and img",
                 ""},
        FirstTry{"standard_input_as_the_one_input_of_a_batch", "cat in.img | {q} convert -q -o folder -", 0,
                 "", "folder/stdin.png"},
        FirstTry{"standard_input_to_standard_output", "{q} - <in.img >piped.png", 0, "", "piped.png"},
        FirstTry{
            "a_word_that_is_no_command_and_no_file", "{q} cnvert in.img out.png", 2,
            "qfimg: unknown command 'cnvert': the commands are convert and info (and no file has that name)",
            ""},
        // Options stand anywhere, also before the files when convert is
        // left out; what users of other image tools type is answered in
        // qfimg's words, with the option meant.
        FirstTry{"the_format_before_the_files", "{q} -f png in.img picture", 0, "", "picture"},
        FirstTry{"the_folder_before_the_files", "{q} -o folder in.img", 0, "1 converted, 0 skipped, 0 failed",
                 "folder/in.png"},
        FirstTry{"no_clobber_before_the_files", "{q} -n in.img out.png", 0, "", "out.png"},
        FirstTry{"flags_in_one_word", "{q} -nq in.img out.png", 0, "", "out.png"},
        FirstTry{"a_value_after_an_equals_sign", "{q} --format=png in.img picture", 0, "", "picture"},
        FirstTry{"a_scaling_option", "{q} in.img -resize 50% out.png", 2,
                 "qfimg: unknown option '-resize' (qfimg does not scale; see qfimg --help)", ""},
        FirstTry{"an_unknown_letter_after_the_files", "{q} in.img out.png -x", 2,
                 "qfimg: unknown option '-x' (qfimg --help)", ""},
        FirstTry{"a_misspelt_option", "{q} in.img out.png --no-clober", 2,
                 "qfimg: unknown option '--no-clober' (did you mean --no-clobber? qfimg --help)", ""},
        FirstTry{"a_long_option_with_one_dash", "{q} -format png in.img out.png", 2,
                 "qfimg: unknown option '-format' (did you mean --format? qfimg --help)", ""},
        FirstTry{"the_input_after_i", "{q} -i in.img out.png", 2,
                 "qfimg: unknown option '-i' (qfimg takes IN without -i: qfimg IN OUT)", ""},
        FirstTry{"an_option_of_info_for_convert", "{q} --json in.img out.png", 2,
                 "qfimg: --json is an option of info, not of convert (qfimg info --help)", ""},
        FirstTry{"an_option_of_convert_for_info", "{q} info -o folder in.img", 2,
                 "qfimg: -o is an option of convert, not of info (qfimg convert --help)", ""},
        FirstTry{"a_value_missing_at_the_end", "{q} in.img out.png -f", 2,
                 "qfimg: -f needs a value: -f FORMAT (qfimg --help)", ""},
        FirstTry{"dashes_alone", "{q} in.img out.png --- --=png", 2,
                 "qfimg: unknown option '---' (qfimg --help)", ""},
        FirstTry{"a_value_given_to_a_flag", "{q} in.img out.png --strict=yes", 2,
                 "qfimg: --strict takes no value (--strict=yes) (qfimg --help)", ""}),
    [](const ::testing::TestParamInfo<FirstTry>& p) { return std::string(p.param.name); });

// Without an output name and with stdout captured rather than on a terminal, the picture goes to
// standard output, and -f replaces the default PNG.
TEST(FirstTries, NoOutputWritesTheFormatThatFNames) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(48, 20));
    const tooltest::RunResult r = tooltest::shellIn(dir, "{q} convert -f pbm in.img");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // "P4", a line end, "48 20" and a line end make 9 bytes.
    EXPECT_EQ(r.out.substr(0, 9), "P4\n48 20\n");
    // A raw PBM packs 8 pixels into a byte, so 48 pixels take 6 bytes a row: 9 + 6 * 20 = 129
    // bytes. The exact size also shows that no message was mixed into the picture.
    EXPECT_EQ(r.out.size(), 9u + 6u * 20u);
}

// --help starts with the forms a user needs first, then the commands.
TEST(FirstTries, HelpShowsTheShortFormsBeforeTheCommands) {
    for (const char* help : {"-h", "--help"}) {
        const tooltest::RunResult r = tooltest::qfimg({help});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The place of the last match. Starting the next search there is what tests the order of
        // the lines and not just their presence.
        std::size_t at = 0;
        for (const char* line : {"\n  qfimg IN OUT ", "\n  qfimg IN... -o DIR ", "\n  qfimg -r -o DIR TREE ",
                                 "\nCommands:\n", "\n  convert ", "\n  info ", "\nOptions:\n"}) {
            // The search starts at the previous match and not behind it, because neighbouring
            // patterns can share a line end: the one that closes "Commands:" may also be the one
            // that opens "  convert ".
            const std::size_t next = r.out.find(line, at);
            EXPECT_NE(next, std::string::npos) << help << ": '" << line << "' after " << at << " in\n"
                                               << r.out;
            // After a failed search the position stays where it was. Taking npos instead would
            // make the remaining searches fail too and hide which line is missing.
            at = next == std::string::npos ? at : next;
        }
    }
}

// --version is read wherever it stands, in the one pass over the line.
TEST(FirstTries, VersionWhereverItStands) {
    // The first of the commands names no input, so it also shows that --version is answered before
    // the missing file is complained about.
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(48, 20));
    for (const char* command :
         {"{q} convert --version", "{q} in.img --version", "{q} info in.img --version"}) {
        const tooltest::RunResult r = tooltest::shellIn(dir, command);
        EXPECT_EQ(r.exitCode, 0) << command << ": " << r.err;
        // The module line has to follow the version line directly, and both have to come first.
        EXPECT_EQ(r.out.rfind("qfimg " QF_PROJECT_VERSION "\nmodule ", 0), 0u) << command << ": " << r.out;
    }
}

// On a terminal, no output named is a usage error and writes nothing there;
// IN OUT still works.
TEST(FirstTries, NoOutputOnATerminalIsRefusedWithOneLine) {
    // script(1) gives qfimg a pseudo-terminal as its standard output, which a captured pipe could
    // not do.
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(48, 20));
    // Quoted here for the inner shell that script starts; the whole command is quoted once more
    // below for the outer shell.
    const std::string q = tooltest::quote(QF_QFIMG_PATH);
    // The status is printed by the inner command, because the echo after qfimg would otherwise
    // replace it. Both output streams of qfimg arrive through the terminal, so the error is looked
    // for in `out`.
    const auto refused = tooltest::shellIn(
        dir, "script -qec " + tooltest::quote(q + " convert in.img; echo rc=$?") + " /dev/null");
    // 127 is the status a shell gives when it cannot find a command.
    if (refused.exitCode == 127) GTEST_SKIP() << "no script(1)";
    // The terminal turns a line end into \r\n, so that is what stands between the message and
    // rc=2.
    EXPECT_NE(refused.out.find("qfimg: standard output is a terminal; name the output file (qfimg convert IN "
                               "OUT) or redirect it\r\nrc=2"),
              std::string::npos)
        << refused.out;
    // "PNG" is part of a PNG file's signature, so its absence shows that no picture was sent to
    // the terminal.
    EXPECT_EQ(refused.out.find("PNG"), std::string::npos);
    const auto named =
        tooltest::shellIn(dir, "script -qec " + tooltest::quote(q + " in.img out.png") + " /dev/null");
    // There is no echo in this command, so -e lets script pass on the status of qfimg itself.
    EXPECT_EQ(named.exitCode, 0) << named.out;
    EXPECT_TRUE(tooltest::readPng(dir.path("out.png")).ok);
}

// Numbers: digits alone, within the option's range, else exit 2 with one
// line saying what is wrong.
TEST(Numbers, OutOfRangeOrNotANumberIsAUsageError) {
    // The values sit at the edges where parsing tends to go wrong. 1025 is one above the limit for
    // jobs, and 9223372036854775808 is 2^63, one above the limit for pixels. 18446744073709551616
    // is 2^64, which would wrap round to 0 in 64 bits and then look valid. "2.5" and "1e6" start
    // with digits, so reading just the leading number would accept them.
    const struct {
        const char* option;
        const char* value;
    } bad[] = {
        {"-j", "abc"},
        {"-j", "-3"},
        {"-j", "0"},
        {"-j", "1025"},
        {"--jobs", "2.5"},
        {"--max-pixels", "-1"},
        {"--max-pixels", "-2"},
        {"--max-pixels", "1e6"},
        {"--max-pixels", "18446744073709551616"},
        {"--max-pixels", "100000000000000000000"},
        {"--max-pixels", "9223372036854775808"},
    };
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(48, 20));
    for (const auto& c : bad) {
        const auto r =
            tooltest::qfimg({"convert", c.option, c.value, dir.path("in.img"), dir.path("out.png")});
        // The message uses the long name even if -j was typed.
        const std::string name = std::string(c.option) == "-j" ? "--jobs" : c.option;
        const std::string range = name == "--jobs" ? "1 to 1024" : "0 to 9223372036854775807";
        EXPECT_EQ(r.exitCode, 2) << c.option << " " << c.value << ": " << r.err;
        // The whole of stderr is compared, so the wording is fixed here. For -j 0 it is: qfimg:
        // --jobs: '0' is not a whole number from 1 to 1024 (qfimg --help).
        EXPECT_EQ(r.err, "qfimg: " + name + ": '" + c.value + "' is not a whole number from " + range +
                             " (qfimg --help)\n");
        EXPECT_FALSE(tooltest::exists(dir.path("out.png")));
    }
    // The ends of the ranges are taken.
    for (const auto& [option, value] : {std::pair{"--max-pixels", "9223372036854775807"}, {"-j", "1024"}}) {
        // 2^63 - 1 and 1024 are each one below a value refused in the table, which pins the limits
        // from both sides.
        const auto r = tooltest::qfimg({"convert", option, value, dir.path("in.img"), dir.path("out.png")});
        EXPECT_EQ(r.exitCode, 0) << option << " " << value << ": " << r.err;
    }
}

// A word that an option does not take: exit 2, one line naming the option,
// the value and what it takes.
TEST(Values, AWordTheOptionDoesNotTakeIsAUsageError) {
    // The output's extension fits the option, .png for --compression and .img for --variant and
    // --pixel-size, so that the value is the one thing wrong with the command. 10 is one above the
    // highest level, and the pixel sizes 0 and 65536 lie just outside 1 to 65535.
    const struct {
        const char* option;
        const char* value;
        const char* output;
        const char* takes;
    } bad[] = {
        {"--compression", "fastest", "out.png", "fast, default, best or a level 0 to 9"},
        {"--compression", "10", "out.png", "fast, default, best or a level 0 to 9"},
        {"--variant", "gem", "out.img", "plain or ximg"},
        {"--pixel-size", "0,85", "out.img", "W,H in micrometres, 1 to 65535 each"},
        {"--pixel-size", "85,65536", "out.img", "W,H in micrometres, 1 to 65535 each"},
    };
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(48, 20));
    for (const auto& c : bad) {
        const auto r =
            tooltest::qfimg({"convert", c.option, c.value, dir.path("in.img"), dir.path(c.output)});
        EXPECT_EQ(r.exitCode, 2) << c.option << " " << c.value << ": " << r.err;
        EXPECT_EQ(r.err, std::string("qfimg: ") + c.option + ": '" + c.value + "' is not " + c.takes +
                             " (qfimg --help)\n");
        // The value is refused before the output is created.
        EXPECT_FALSE(tooltest::exists(dir.path(c.output)));
    }
}

// The readable file stands between two bad ones, so the test shows that a failure does not stop
// the run. The exit status is still 1.
TEST(InfoJson, AFileThatCannotBeReadGivesAnObjectWithFileAndError) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(48, 20));
    tooltest::writeFile(dir.path("text.img"), Bytes(40, 'x'));
    const auto r = tooltest::shellIn(dir, "{q} info --json missing.img in.img text.img");
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> lines = tooltest::linesOf(r.out);
    // One object a line, in the order of the arguments. This has to hold before the lines are
    // indexed below.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0],
              R"({"file":"missing.img","error":"missing.img: cannot open: No such file or directory"})");
    // Compared by its beginning, since the values that follow depend on the encoded file.
    EXPECT_EQ(lines[1].rfind(R"({"file":"in.img","fileSize":)", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind(R"({"file":"text.img","error":"text.img: not a GEM IMG file: )", 0), 0u)
        << lines[2];
    // Standard error still names each failure, for a reader of the terminal.
    EXPECT_EQ(tooltest::linesOf(r.err).size(), 2u) << r.err;
}

// A copy of qfimg in a folder without the module: the message names the
// folders searched and --module, which then works.
TEST(ModuleLookup, ACopiedProgramNamesWhereItLookedAndTheOption) {
    // The two directories are fixed when the tests are built. A module in either would be found by
    // the copied program, which would then succeed instead of giving the message under test.
    for (const char* installed : {QFIMG_TEST_INSTALL_MODULE_DIR, QFIMG_TEST_PACKAGE_MODULE_DIR})
        if (fs::exists(fs::path(installed) / "libqf_img.so"))
            GTEST_SKIP() << "a module is installed in " << installed << ": a copy of qfimg finds it";
    tooltest::ScratchDir dir;
    // Copying the program moves the place "beside the program" into the scratch directory, where
    // there is no module.
    fs::copy_file(QF_QFIMG_PATH, dir.path("qfimg"));
    fs::permissions(dir.path("qfimg"), fs::perms::owner_exec, fs::perm_options::add);
    tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(48, 20));
    const auto r = tooltest::shellIn(dir, "./qfimg info in.img");
    EXPECT_EQ(r.exitCode, 1);
    const std::string folders = QFIMG_TEST_INSTALL_MODULE_DIR;
    // The search order shows in the message: the program's own folder comes first, then the
    // installed ones.
    EXPECT_EQ(r.err.rfind("qfimg: cannot load the module: no libqf_img.so in " + dir.dir() + ", ", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(folders), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; name it with --module PATH\n"), std::string::npos) << r.err;
    EXPECT_EQ(tooltest::linesOf(r.err).size(), 1u) << r.err;
    // The module that was built next to the original program. Naming it has to be enough to make
    // the copy work.
    const std::string module = fs::path(QF_QFIMG_PATH).parent_path() / "libqf_img.so";
    const auto named = tooltest::shellIn(dir, "./qfimg --module " + tooltest::quote(module) + " info in.img");
    EXPECT_EQ(named.exitCode, 0) << named.err;
    // in.img exists but is not a library, so this is a failure to load and not a failed search.
    // The message then points to the option that named the file.
    const auto broken = tooltest::shellIn(dir, "./qfimg --module in.img info in.img");
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.err.find("cannot load the module: "), std::string::npos) << broken.err;
    EXPECT_NE(broken.err.find("(--module in.img)"), std::string::npos) << broken.err;
}

// A module beside the program that does not load is reported as it is,
// not passed over for one installed elsewhere.
TEST(ModuleLookup, ABrokenModuleBesideTheProgramIsReported) {
    // No skip is needed here, unlike in the test above. If a module is installed, passing over the
    // broken one would make the command succeed, and the check for exit 1 would catch that.
    tooltest::ScratchDir dir;
    fs::copy_file(QF_QFIMG_PATH, dir.path("qfimg"));
    fs::permissions(dir.path("qfimg"), fs::perms::owner_exec, fs::perm_options::add);
    // Sixty-four letters are not a shared library, so the file is found but the loader rejects it.
    tooltest::writeFile(dir.path("libqf_img.so"), Bytes(64, 'x'));
    tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(48, 20));
    const auto r = tooltest::shellIn(dir, "./qfimg info in.img");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("qfimg: cannot load the module: ", 0), 0u) << r.err;
    // The message has to give the full path, so that the user can tell which module is broken.
    EXPECT_NE(r.err.find(dir.path("libqf_img.so")), std::string::npos) << r.err;
}

}  // namespace
