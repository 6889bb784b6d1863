// qfimg convert -o DIR FILES...: one output per input, parallel runs giving
// the same bytes as serial ones, one line per failed file, and a progress
// bar only on a terminal.
#include <gtest/gtest.h>

#include "gem_encoder.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;

// Runs the qfimg program on generated IMG files in a scratch folder and checks exit status,
// messages and the pictures written. Before a test starts, the fixture writes eight inputs and
// keeps their paths in a list; a test may change that list before it calls batch(), which makes
// the output folder and puts the paths at the end of the command line. Serial, parallel and
// single-file runs are compared byte for byte, and refused inputs are mixed with good ones to see
// that the good ones still come out.
struct BatchFixture : ::testing::Test {
    tooltest::ScratchDir dir;
    std::vector<std::string> inputs;

    void SetUp() override {
        std::filesystem::create_directory(dir.path("in"));
        // The order counts, since a test picks an input by its index, and the base names differ so
        // that no two outputs collide.
        const std::vector<std::pair<std::string, Bytes>> files = {
            {"chart.img", qf::gem::sampleChart()},
            {"colours.img", qf::gem::sampleColourChart()},
            {"noise1.img", qf::gem::ditheredNoise(517, 203, 1)},
            {"noise2.img", qf::gem::ditheredNoise(64, 900, 2)},
            {"planar1.img", qf::gem::planarNoise(301, 122, 3)},
            {"planar2.img", qf::gem::planarNoise(40, 333, 4)},
            {"planar3.img", qf::gem::planarNoise(800, 60, 5)},
            {"noise3.img", qf::gem::ditheredNoise(1200, 80, 6)},
        };
        for (const auto& [name, bytes] : files) {
            tooltest::writeFile(dir.path("in/" + name), bytes);
            inputs.push_back(dir.path("in/" + name));
        }
    }

    tooltest::RunResult batch(const std::string& out, std::vector<std::string> extra) {
        std::filesystem::create_directory(dir.path(out));
        std::vector<std::string> args{"convert", "-o", dir.path(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        return tooltest::qfimg(args);
    }
};

TEST_F(BatchFixture, FourJobsGiveTheSameFilesAsOneAtATime) {
    for (const char* format : {"png", "pnm"}) {
        // A folder for each run, such as serial-png and parallel-png, lets the two listings be
        // compared name by name.
        const std::string serial = std::string("serial-") + format,
                          parallel = std::string("parallel-") + format;
        const auto one = batch(serial, {"--format", format});
        const auto four = batch(parallel, {"-j", "4", "--format", format});
        ASSERT_EQ(one.exitCode, 0) << one.err;
        ASSERT_EQ(four.exitCode, 0) << four.err;
        // Not a terminal: no progress bar, nothing at all on stderr.
        EXPECT_EQ(one.err, "");
        EXPECT_EQ(four.err, "");
        const std::vector<std::string> names = dir.list(serial);
        ASSERT_EQ(names.size(), inputs.size());
        // The loop below walks the serial listing, so an extra file in the parallel folder would
        // go unseen without this check.
        EXPECT_EQ(dir.list(parallel), names);
        for (const std::string& n : names) {
            EXPECT_EQ(n.substr(n.size() - 4), std::string(".") + format);
            const Bytes a = tooltest::readFile(dir.path(serial + "/" + n));
            // Two empty files would compare equal, so emptiness is ruled out first.
            EXPECT_FALSE(a.empty()) << n;
            EXPECT_EQ(a, tooltest::readFile(dir.path(parallel + "/" + n))) << n;
        }
        // Each file converted alone gives the same bytes too.
        const auto alone = tooltest::qfimg({"convert", inputs[4], dir.path("alone." + std::string(format))});
        ASSERT_EQ(alone.exitCode, 0);
        // inputs[4] is planar1.img, counting from 0 in SetUp's list, so its twin is planar1 in the
        // serial folder. This run has no --format: the format comes from the name alone.png or
        // alone.pnm.
        EXPECT_EQ(tooltest::readFile(dir.path("alone." + std::string(format))),
                  tooltest::readFile(dir.path(serial + "/planar1." + format)));
    }
}

TEST_F(BatchFixture, AFailedFileGetsOneLineAndTheOthersAreStillConverted) {
    tooltest::writeFile(dir.path("in/bad.img"), Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g',
                                                      'e', '!', '!', '!', '!'});
    // Placed fourth, between noise1 and noise2, so that good files come after the bad one as well
    // as before it.
    inputs.insert(inputs.begin() + 3, dir.path("in/bad.img"));
    inputs.push_back(dir.path("in/missing.img"));
    const auto r = batch("out", {"-j", "3"});
    EXPECT_EQ(r.exitCode, 1);
    std::vector<std::string> lines;
    for (std::size_t start = 0, nl; (nl = r.err.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.err.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 2u) << r.err;
    // Three workers report in whatever order they finish; sorted, the message on bad.img stands
    // before the one on missing.img.
    std::sort(lines.begin(), lines.end());
    EXPECT_NE(lines[0].find("bad.img: not a GEM IMG file"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("missing.img: cannot open"), std::string::npos) << lines[1];
    const std::vector<std::string> made = dir.list("out");
    // Ten inputs less the two failures leave the eight of SetUp.
    EXPECT_EQ(made.size(), inputs.size() - 2);
    EXPECT_EQ(std::count(made.begin(), made.end(), "bad.png"), 0);
}

TEST_F(BatchFixture, TwoInputsOfOneNameDoNotOverwriteEachOther) {
    std::filesystem::create_directory(dir.path("other"));
    tooltest::writeFile(dir.path("other/chart.img"), qf::gem::ditheredNoise(16, 16));
    // Both paths have the stem chart, so both would be written to out/chart.png.
    inputs = {dir.path("in/chart.img"), dir.path("other/chart.img")};
    const auto r = batch("out", {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("other/chart.img: its output"), std::string::npos) << r.err;
    const tooltest::Png png = tooltest::readPng(dir.path("out/chart.png"));
    ASSERT_TRUE(png.ok);
    // The second picture is 16 pixels wide, so the width tells which of the two was kept.
    EXPECT_EQ(png.width, 640u);  // the first one's
}

TEST_F(BatchFixture, DrawsAProgressBarOnATerminalOnly) {
    std::filesystem::create_directory(dir.path("tty"));
    std::string command =
        tooltest::quote(QF_QFIMG_PATH) + " convert -j 2 -o " + tooltest::quote(dir.path("tty"));
    // Paths are quoted here for the shell that script starts, and the whole command is quoted
    // again below for the outer shell.
    for (const std::string& in : inputs) command.append(" ").append(tooltest::quote(in));
    // script(1) gives the program a pseudo-terminal.
    const auto r = tooltest::shell("script -qec " + tooltest::quote(command) + " /dev/null");
    // 127 is the shell's status for a command it cannot find.
    if (r.exitCode == 127) GTEST_SKIP() << "no script(1)";
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The program's stderr is the pseudo-terminal, which script copies to its own standard output,
    // so both streams are searched.
    const std::string all = r.out + r.err;
    // The line for the last file is drawn however recent the previous redraw was, so the full
    // count does appear.
    EXPECT_NE(all.find("] 8/8"), std::string::npos) << all;
    EXPECT_NE(all.find("[####"), std::string::npos) << all;
    EXPECT_EQ(dir.list("tty").size(), inputs.size());
}

TEST_F(BatchFixture, AMissingOutputDirectoryIsOneClearError) {
    const auto r = tooltest::qfimg({"convert", "-o", dir.path("nowhere"), inputs[0], inputs[1]});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "qfimg: " + dir.path("nowhere") + ": not a directory\n");
    EXPECT_FALSE(tooltest::exists(dir.path("nowhere")));
}

TEST_F(BatchFixture, StandardInputIsNotOneOfSeveralInputs) {
    inputs = {dir.path("in/chart.img"), "-"};
    const auto r = batch("out", {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("standard input cannot be one of several inputs"), std::string::npos) << r.err;
    // The refusal of "-" concerns that entry alone: the chart is still converted.
    EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"chart.png"}));
}

}  // namespace
