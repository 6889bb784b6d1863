// SPDX-License-Identifier: MIT
// qfimg on a terminal: a picture is never written to it, and a batch that
// the user stops (Ctrl-C, or SIGTERM and SIGHUP from elsewhere) says how far
// it came before it ends with the signal; -n then goes on from there.
#include <gtest/gtest.h>

#include <csignal>

#include "gem_encoder.h"
#include "pty_run.h"
#include "shell_case.h"

namespace {

using tooltest::PtyRun;

TEST(Terminal, NoPictureIsWrittenToIt) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(48, 20));
    const std::vector<std::vector<std::string>> lines = {
        {"in.img"}, {"in.img", "-"}, {"convert", "-f", "pbm", "in.img", "-"}, {"-q", "in.img", "-"}};
    for (const auto& args : lines) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        PtyRun run(args, dir.dir());
        const tooltest::RunResult r = run.finish();
        EXPECT_EQ(r.exitCode, 2) << line << ": " << r.out;
        EXPECT_EQ(r.out,
                  "qfimg: standard output is a terminal; name the output file (qfimg convert IN OUT) or "
                  "redirect it\r\n")
            << line;
    }
}

struct Stop {
    const char* name;
    int signal;
    bool typed;  // Ctrl-C on the terminal, else the signal sent
};

class StoppedBatch : public ::testing::TestWithParam<Stop> {};

// Three files one at a time; the stop comes as the second one is written.
TEST_P(StoppedBatch, SaysHowFarItCameEndsWithTheSignalAndResumesWithN) {
    const Stop& s = GetParam();
    tooltest::ScratchDir dir;
    for (const char* name : {"a.img", "b.img", "c.img"})
        tooltest::writeFile(dir.path(name), qf::format::ditheredNoise(48, 20));
    const std::vector<std::string> batch{"-j", "1", "-f", "pbm", "-o", "out", "a.img", "b.img", "c.img"};
    {
        PtyRun run(batch, dir.dir(), {"QFIMG_TEST_STOP=first-row"}, QF_QFIMG_TEST_BUILD);
        ASSERT_TRUE(run.waitForStop());
        run.goOn();
        ASSERT_TRUE(run.waitForStop());
        if (s.typed)
            run.type("\x03");
        else
            run.signal(s.signal);
        ASSERT_TRUE(run.pending(s.signal));
        const tooltest::RunResult r = run.finish();
        EXPECT_EQ(r.signal, s.signal) << r.out;
        EXPECT_NE(
            r.out.find(std::string("qfimg: stopped by ") + s.name +
                       ": 1 converted, 0 skipped, 0 failed, 0 with warnings, 1 cut short, 1 not started in "),
            std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(" s; the same command with -n goes on\r\n"), std::string::npos) << r.out;
        EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"a.pbm"}));
    }
    const tooltest::RunResult again = tooltest::shellIn(dir, "{q} -n -j 1 -f pbm -o out a.img b.img c.img");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("qfimg: 2 converted, 1 skipped, 0 failed"), std::string::npos) << again.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBatch,
                         ::testing::Values(Stop{"SIGINT", SIGINT, true}, Stop{"SIGTERM", SIGTERM, false},
                                           Stop{"SIGHUP", SIGHUP, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// A second signal does not wait for the summary.
TEST(StoppedBatch, ASecondSignalEndsItAtOnce) {
    tooltest::ScratchDir dir;
    for (const char* name : {"a.img", "b.img"})
        tooltest::writeFile(dir.path(name), qf::format::ditheredNoise(48, 20));
    PtyRun run({"-j", "1", "-o", "out", "a.img", "b.img"}, dir.dir(), {"QFIMG_TEST_STOP=first-row"},
               QF_QFIMG_TEST_BUILD);
    ASSERT_TRUE(run.waitForStop());
    run.signal(SIGINT);
    run.signal(SIGTERM);
    const tooltest::RunResult r = run.finish();
    EXPECT_TRUE(r.signal == SIGINT || r.signal == SIGTERM) << r.signal;
    EXPECT_EQ(r.out.find("stopped by"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.list("out").empty());
}

}  // namespace
