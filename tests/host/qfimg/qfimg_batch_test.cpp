// SPDX-License-Identifier: MIT
// qfimg convert -o DIR FILES...: one output per input, parallel runs giving
// the same bytes as serial ones, one line per failed file, a closing
// summary, and a progress line only on a terminal, as wide as it allows.
#include <gtest/gtest.h>

#include "gem_encoder.h"
#include "tool_support.h"

// Runs batch conversions over eight generated pictures and checks exit codes, messages and the
// files made. The fixture writes the pictures into a scratch folder and keeps their paths in
// inputs, which a test may change before batch puts them on the command line. Most runs start the
// built program as a process of its own; one test calls its main directly to have two runs share a
// process, and another goes through a terminal to see the progress line.
int qfimg_main(int argc, char** argv);  // qfimg's main, built into the tests (qfimg_in_process)

namespace {

using tooltest::Bytes;

// The order of inputs matters: tests pick pictures by position, such as inputs[4] for planar1.img,
// and count on noise1.img being the third.
struct BatchFixture : ::testing::Test {
    tooltest::ScratchDir dir;
    std::vector<std::string> inputs;

    void SetUp() override {
        std::filesystem::create_directory(dir.path("in"));
        const std::vector<std::pair<std::string, Bytes>> files = {
            {"chart.img", qf::format::sampleChart()},
            {"colours.img", qf::format::sampleColourChart()},
            {"noise1.img", qf::format::ditheredNoise(517, 203, 1)},
            {"noise2.img", qf::format::ditheredNoise(64, 900, 2)},
            {"planar1.img", qf::format::planarNoise(301, 122, 3)},
            {"planar2.img", qf::format::planarNoise(40, 333, 4)},
            {"planar3.img", qf::format::planarNoise(800, 60, 5)},
            {"noise3.img", qf::format::ditheredNoise(1200, 80, 6)},
        };
        for (const auto& [name, bytes] : files) {
            tooltest::writeFile(dir.path("in/" + name), bytes);
            inputs.push_back(dir.path("in/" + name));
        }
    }

    // The options in extra go before the inputs. The list is read at the call, so files a test has
    // added or replaced by then are included.
    tooltest::RunResult batch(const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args{"convert", "-o", dir.path(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        return tooltest::qfimg(args);
    }
};

// Takes args by value because main wants writable strings, which data() gives for as long as this
// copy lives. The closing null pointer is not counted in argc.
int runQfimgInProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return qfimg_main(static_cast<int>(args.size()), argv.data());
}

// A program that runs batches one after the other in one process (as the
// fuzz target runs qfimg) walks each batch's output folder anew: a folder
// removed and made again between two batches is written into, not the
// one that is gone.
TEST_F(BatchFixture, ABatchAfterAnotherInOneProcessFindsItsFolderAnew) {
    const std::string qfimg = QF_QFIMG_PATH;
    // Cutting the path at its last slash leaves the folder of the built program, where the module
    // is looked for.
    const std::string module = qfimg.substr(0, qfimg.rfind('/')) + "/libqf_img.so";
    std::vector<std::string> args{"qfimg", "convert", "-q", "-j", "1", "-f", "pgm", "--module", module, "-o"};
    args.push_back(dir.path("out"));
    args.insert(args.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(runQfimgInProcess(args), 0);
    // Anything the first run remembered about the folder is now out of date. The second run must
    // make it again, or its eight files would not be there to count.
    std::filesystem::remove_all(dir.path("out"));
    EXPECT_EQ(runQfimgInProcess(args), 0);
    EXPECT_EQ(dir.list("out").size(), inputs.size());
}

TEST_F(BatchFixture, FourJobsGiveTheSameFilesAsOneAtATime) {
    for (const char* format : {"png", "pnm"}) {
        const std::string serial = std::string("serial-") + format,
                          parallel = std::string("parallel-") + format;
        // The serial run is quiet and the parallel one is not, so one pair of runs covers both
        // what -q silences and what is printed without it.
        const auto one = batch(serial, {"-j", "1", "--format", format, "-q"});
        const auto four = batch(parallel, {"-j", "4", "--format", format});
        ASSERT_EQ(one.exitCode, 0) << one.err;
        ASSERT_EQ(four.exitCode, 0) << four.err;
        // Not a terminal: no progress line, only the summary; -q not even that.
        EXPECT_EQ(one.err, "");
        // rfind with position 0 tests for a prefix; the text after "in " is the time taken, which
        // differs from run to run.
        EXPECT_EQ(four.err.rfind("qfimg: 8 converted, 0 skipped, 0 failed, 0 with warnings in ", 0), 0u)
            << four.err;
        EXPECT_EQ(std::count(four.err.begin(), four.err.end(), '\n'), 1) << four.err;
        const std::vector<std::string> names = dir.list(serial);
        ASSERT_EQ(names.size(), inputs.size());
        EXPECT_EQ(dir.list(parallel), names);
        for (const std::string& n : names) {
            // Both format names have three letters, so the last four characters are the dot and
            // the extension.
            EXPECT_EQ(n.substr(n.size() - 4), std::string(".") + format);
            const Bytes a = tooltest::readFile(dir.path(serial + "/" + n));
            EXPECT_FALSE(a.empty()) << n;
            EXPECT_EQ(a, tooltest::readFile(dir.path(parallel + "/" + n))) << n;
        }
        // Each file converted alone gives the same bytes too.
        const auto alone = tooltest::qfimg({"convert", inputs[4], dir.path("alone." + std::string(format))});
        ASSERT_EQ(alone.exitCode, 0);
        // inputs[4] is planar1.img, so its single conversion is held against the batch's file of
        // that stem.
        EXPECT_EQ(tooltest::readFile(dir.path("alone." + std::string(format))),
                  tooltest::readFile(dir.path(serial + "/planar1." + format)));
    }
}

TEST_F(BatchFixture, AFailedFileGetsOneLineAndTheOthersAreStillConverted) {
    tooltest::writeFile(dir.path("in/bad.img"), Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g',
                                                      'e', '!', '!', '!', '!'});
    // The bad file becomes the fourth input and the missing one the last, so good files come both
    // before and after a failure.
    inputs.insert(inputs.begin() + 3, dir.path("in/bad.img"));
    inputs.push_back(dir.path("in/missing.img"));
    const auto r = batch("out", {"-j", "3"});
    EXPECT_EQ(r.exitCode, 1);
    std::vector<std::string> lines;
    // Splits at each newline; text after the last newline would not be counted as a line.
    for (std::size_t start = 0, nl; (nl = r.err.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.err.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 3u) << r.err;
    // The summary has to be the last line, after the messages of all three jobs.
    EXPECT_EQ(lines[2].rfind("qfimg: 8 converted, 0 skipped, 2 failed, 0 with warnings in ", 0), 0u)
        << lines[2];
    lines.pop_back();
    // With three jobs the two failures may be reported in either order. Both paths share the same
    // folder, so sorting puts bad.img before missing.img.
    std::sort(lines.begin(), lines.end());
    EXPECT_NE(lines[0].find("bad.img: not a GEM IMG file"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("missing.img: cannot open"), std::string::npos) << lines[1];
    const std::vector<std::string> made = dir.list("out");
    // inputs now holds 10 paths; less the 2 that failed, 8 outputs remain.
    EXPECT_EQ(made.size(), inputs.size() - 2);
    EXPECT_EQ(std::count(made.begin(), made.end(), "bad.png"), 0);
}

TEST_F(BatchFixture, TwoInputsOfOneNameDoNotOverwriteEachOther) {
    std::filesystem::create_directory(dir.path("other"));
    tooltest::writeFile(dir.path("other/chart.img"), qf::format::ditheredNoise(16, 16));
    // Both names lead to out/chart.png. The second is a 16 x 16 picture, so the width read back
    // tells which input was written.
    inputs = {dir.path("in/chart.img"), dir.path("other/chart.img")};
    const auto r = batch("out", {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("other/chart.img: its output"), std::string::npos) << r.err;
    const tooltest::Png png = tooltest::readPng(dir.path("out/chart.png"));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 640u);  // the first one's
}

// Through a pseudo-terminal (script(1)) of a given width: every redraw of the
// progress line fits in one row, and the last shows every file done.
TEST_F(BatchFixture, TheProgressLineFitsTheTerminalAndEndsWithASummary) {
    // One width lies on each side of the 60 columns from which a bar is expected.
    for (const unsigned cols : {100u, 36u}) {
        const std::string out = "tty" + std::to_string(cols);
        // stty sets the width inside the new terminal before qfimg starts there. With -e, script
        // passes on the command's exit code, and its transcript goes to /dev/null.
        std::string command = "stty cols " + std::to_string(cols) + "; " + tooltest::quote(QF_QFIMG_PATH) +
                              " convert -j 2 -o " + tooltest::quote(dir.path(out));
        for (const std::string& in : inputs) command.append(" ").append(tooltest::quote(in));
        const auto r = tooltest::shell("script -qec " + tooltest::quote(command) + " /dev/null");
        // 127 is the shell's code for a command it cannot find.
        if (r.exitCode == 127) GTEST_SKIP() << "no script(1)";
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string all = r.out + r.err;
        // The erase-to-end-of-line sequence is three bytes that take up no column, so it must go
        // before lengths are compared with the width.
        for (std::size_t at; (at = all.find("\033[K")) != std::string::npos;) all.erase(at, 3);
        std::vector<std::string> pieces;
        // A carriage return starts a redraw on the same row, so splitting there makes each redraw
        // a piece of its own. The empty piece inside \r\n is dropped, and end set to the full size
        // makes start pass it and ends the loop.
        for (std::size_t start = 0, end; start <= all.size(); start = end + 1) {
            end = all.find_first_of("\r\n", start);
            if (end == std::string::npos) end = all.size();
            if (end > start) pieces.push_back(all.substr(start, end - start));
        }
        ASSERT_GE(pieces.size(), 2u) << all;
        EXPECT_EQ(pieces.back().rfind("qfimg: 8 converted, 0 skipped, 0 failed, 0 with warnings in ", 0), 0u)
            << pieces.back();
        // The summary is the last piece, so the final state of the progress line is the one before
        // it.
        const std::string& last = pieces[pieces.size() - 2];
        EXPECT_NE(last.find("8/8 100% "), std::string::npos) << last;
        EXPECT_NE(last.find(" files/s ETA 0:00"), std::string::npos) << last;
        EXPECT_EQ(last.find('[') != std::string::npos, cols >= 60) << last;  // a bar where there is room
        // The summary is left out of the width check. A redraw must be shorter than the row, not
        // just equal to it: at 36 columns, 35 characters is the most.
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_LT(pieces[i].size(), cols) << pieces[i];
        EXPECT_EQ(dir.list(out).size(), inputs.size());
    }
}

TEST_F(BatchFixture, AMissingOutputDirectoryIsMadeAndAFileInItsPlaceRefused) {
    // Neither new nor new/sub exists yet, so both levels have to be made.
    const auto made = tooltest::qfimg({"convert", "-q", "-o", dir.path("new/sub"), inputs[0], inputs[1]});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(dir.list("new/sub"), (std::vector<std::string>{"chart.png", "colours.png"}));
    tooltest::writeFile(dir.path("plain"), Bytes{1});
    const auto r = tooltest::qfimg({"convert", "-o", dir.path("plain"), inputs[0], inputs[1]});
    EXPECT_EQ(r.exitCode, 1);
    // The whole error text is compared: one message for the run, with no line per input and no
    // summary.
    EXPECT_EQ(r.err, "qfimg: " + dir.path("plain") + ": not a directory\n");
}

// A list of files from a file or from standard input, and a second run with
// --no-clobber that skips what the first one made.
TEST_F(BatchFixture, FilesFromAListAndAResumedRunThatSkipsWhatExists) {
    std::string list;
    // The list names six pictures, and the first two come from the command line, so eight outputs
    // show that both sources were used.
    for (std::size_t i = 2; i < inputs.size(); ++i) list += inputs[i] + "\n";
    tooltest::writeFile(dir.path("list"), Bytes(list.begin(), list.end()));
    const auto first = tooltest::qfimg(
        {"convert", "-o", dir.path("out"), "--files-from", dir.path("list"), inputs[0], inputs[1]});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(dir.list("out").size(), inputs.size());
    std::filesystem::remove(dir.path("out/noise1.png"));
    const Bytes before = tooltest::readFile(dir.path("out/planar1.png"));
    // The list is now given as standard input and no file is named beside it, so the run covers
    // six pictures: noise1, whose output was removed, is converted and the other five are skipped.
    const auto again =
        tooltest::qfimg({"convert", "-n", "-o", dir.path("out"), "--files-from", "-"}, dir.path("list"));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err.rfind("qfimg: 1 converted, 5 skipped, 0 failed, 0 with warnings in ", 0), 0u)
        << again.err;
    EXPECT_TRUE(tooltest::exists(dir.path("out/noise1.png")));
    EXPECT_EQ(tooltest::readFile(dir.path("out/planar1.png")), before);
    // A list that cannot be opened fails the run even though no input was named.
    const auto noList =
        tooltest::qfimg({"convert", "-o", dir.path("out"), "--files-from", dir.path("nolist")});
    EXPECT_EQ(noList.exitCode, 1);
    EXPECT_NE(noList.err.find("nolist: cannot open"), std::string::npos) << noList.err;
}

TEST_F(BatchFixture, StandardInputIsNotOneOfSeveralInputs) {
    // The dash counts as one failed input, not as an error of the whole command: chart.img is
    // still converted, while the exit code is 1.
    inputs = {dir.path("in/chart.img"), "-"};
    const auto r = batch("out", {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("standard input cannot be one of several inputs"), std::string::npos) << r.err;
    EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"chart.png"}));
    EXPECT_NE(r.err.find("1 converted, 0 skipped, 1 failed"), std::string::npos) << r.err;
}

}  // namespace
