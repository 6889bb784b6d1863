// SPDX-License-Identifier: MIT
// --files-from lists as find, editors and other systems write them: NUL-ended
// names with -0 (and a list with a NUL byte refused without it), CRLF and
// blanks at line ends dropped with a note, empty lines skipped; every entry
// is a path, "-" the file of that name rather than standard input.
#include <gtest/gtest.h>

#include <filesystem>

#include "gem_encoder.h"
#include "shell_case.h"

namespace {

namespace fs = std::filesystem;

struct ListCase {
    const char* name;
    std::string list;     // the bytes of the list, given on standard input
    const char* options;  // before --files-from
    int exitCode;
    const char* message;            // in standard error
    std::vector<std::string> made;  // under out/
};

class FileLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(FileLists, AreReadAsWritten) {
    const ListCase& c = GetParam();
    tooltest::ScratchDir dir;
    fs::create_directories(dir.path("scans/b"));
    tooltest::writeFile(dir.path("scans/memo.img"), qf::format::ditheredNoise(48, 20, 1));
    tooltest::writeFile(dir.path("scans/b/tiger.img"), qf::format::ditheredNoise(32, 8, 2));
    tooltest::writeFile(dir.path("-"), qf::format::ditheredNoise(16, 4, 3));
    tooltest::writeFile(dir.path("blank "), qf::format::ditheredNoise(16, 4, 4));
    tooltest::writeFile(dir.path("list"), tooltest::Bytes(c.list.begin(), c.list.end()));
    const auto r =
        tooltest::shellIn(dir, std::string("{q} convert -o out ") + c.options + " --files-from - <list");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const std::vector<std::string> made =
        tooltest::exists(dir.path("out")) ? dir.list("out") : std::vector<std::string>{};
    EXPECT_EQ(made, c.made);
    for (const std::string& name : made) EXPECT_TRUE(tooltest::readPng(dir.path("out/" + name)).ok) << name;
}

const std::vector<std::string> kBoth{"memo.png", "tiger.png"};

INSTANTIATE_TEST_SUITE_P(
    Cases, FileLists,
    ::testing::Values(
        ListCase{"nul_ended_with_0", std::string("scans/memo.img\0scans/b/tiger.img\0", 33), "-0", 0,
                 "qfimg: 2 converted, 0 skipped, 0 failed", kBoth},
        ListCase{"nul_ended_with_null_and_no_final_nul", std::string("scans/memo.img\0scans/b/tiger.img", 32),
                 "--null", 0, "qfimg: 2 converted", kBoth},
        ListCase{
            "nul_ended_without_0",
            std::string("scans/memo.img\0scans/b/tiger.img\0", 33),
            "",
            1,
            "qfimg: <stdin>: the list holds a NUL byte; a list of NUL-ended names (find -print0) needs -0\n",
            {}},
        ListCase{"crlf_and_blanks_at_line_ends", "scans/memo.img\r\nscans/b/tiger.img \t\r\n", "", 0,
                 "qfimg: note: <stdin>: carriage returns and blanks at the end of 2 lines were dropped\n",
                 kBoth},
        ListCase{"dash_is_the_file_named_dash",
                 "-\nscans/memo.img\n",
                 "",
                 0,
                 "qfimg: 2 converted",
                 {"-.png", "memo.png"}},
        // NUL-ended names are taken as they are, blanks and all.
        ListCase{"nul_ended_names_keep_their_blanks",
                 std::string("blank \0", 7),
                 "-0",
                 0,
                 "qfimg: 1 converted",
                 {"blank .png"}},
        ListCase{"dash_alone_nul_ended", std::string("-\0", 2), "-0", 0, "qfimg: 1 converted", {"-.png"}},
        ListCase{"empty_lines_and_no_final_line_end", "\n\nscans/memo.img\n\r\n\nscans/b/tiger.img", "", 0,
                 "qfimg: 2 converted, 0 skipped, 0 failed", kBoth}),
    [](const ::testing::TestParamInfo<ListCase>& p) { return std::string(p.param.name); });

}  // namespace
