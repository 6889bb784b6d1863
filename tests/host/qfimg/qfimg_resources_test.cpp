// SPDX-License-Identifier: MIT
// qfimg when the machine says no: threads that cannot be made leave fewer
// workers (down to one) with a note, never an abort, and so does an
// open-file limit; a write to standard
// output that fails is an error (exit 1, a message), whatever wrote it.
#include <gtest/gtest.h>

#include <filesystem>

#include "gem_encoder.h"
#include "tool_support.h"

namespace {

using tooltest::quote;

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < kFiles; ++i) {
            inputs += " " + quote(dir.path("in" + std::to_string(i) + ".img"));
            tooltest::writeFile(dir.path("in" + std::to_string(i) + ".img"), qf::format::sampleChart());
        }
    }
    void expectAllConverted() const {
        EXPECT_EQ(dir.list("out").size(), static_cast<std::size_t>(kFiles));
        for (int i = 0; i < kFiles; ++i)
            EXPECT_TRUE(tooltest::exists(dir.path("out/in" + std::to_string(i) + ".pbm")));
    }
    static constexpr int kFiles = 6;
    tooltest::ScratchDir dir;
    std::string inputs;
};

TEST_F(Batch, ThreadsThatCannotBeMadeLeaveFewerWorkers) {
    const std::string convert = quote(QF_QFIMG_PATH) + " convert -f pbm -j 4 -o " + quote(dir.path("out"));
    const tooltest::RunResult r = tooltest::shell("QFIMG_TEST_FAIL=threads " + convert + inputs);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("qfimg: note: converting 1 file at a time, not 4: no more threads can be made"),
              std::string::npos)
        << r.err;
    expectAllConverted();
    const tooltest::RunResult quiet = tooltest::shell("QFIMG_TEST_FAIL=threads " + convert + " -q" + inputs);
    tooltest::expectOutcome(quiet, 0, "");
}

// The real thing, in a build without sanitizers (their shadow memory needs
// more address space than any limit here leaves): 64 threads of 8 MB stacks
// do not fit in 256 MB.
TEST_F(Batch, UnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitizer builds cannot run under ulimit -v";
#else
    const tooltest::RunResult r =
        tooltest::shell("ulimit -s 8192 && ulimit -v 262144 && " + quote(QF_QFIMG_PATH) +
                        " convert -f pbm -j 64 -o " + quote(dir.path("out")) + inputs + inputs + inputs +
                        inputs + inputs + inputs + inputs + inputs + inputs + inputs + inputs);
    // The same inputs again and again: those after the first six fail as
    // duplicates of a name, which is fine here; no abort, every file once.
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(" at a time, not 64: no more threads can be made"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::to_string(kFiles) + " converted, 0 skipped, " + std::to_string(kFiles * 10) +
                         " failed"),
              std::string::npos)
        << r.err;
    expectAllConverted();
#endif
}

// Under an open-file limit of 64, -j 64 runs no more conversions at once
// than the limit leaves descriptors for: every file converted, with a note.
// (100 names of one picture that takes a while, so that they overlap.)
TEST(OpenFileLimit, LeavesFewerConversionsAtOnce) {
    tooltest::ScratchDir dir;
    std::filesystem::create_directory(dir.path("in"));
    tooltest::writeFile(dir.path("picture.img"), qf::format::ditheredNoise(2000, 1000));
    for (int i = 0; i < 100; ++i)
        std::filesystem::create_symlink("../picture.img", dir.path("in/f" + std::to_string(i) + ".img"));
    const tooltest::RunResult r =
        tooltest::shell("cd " + quote(dir.dir()) + " && ulimit -n 64 && " + quote(QF_QFIMG_PATH) +
                        " convert -f png -j 64 -o out in/*.img");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("qfimg: 100 converted, 0 skipped, 0 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" at a time, not 64: the open-file limit (64) leaves room for no more"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir.list("out").size(), 100u);
}

struct Output {
    const char* name;
    std::string args;  // after qfimg; {d} is the scratch directory
};

class FullStandardOutput : public ::testing::TestWithParam<Output> {};

TEST_P(FullStandardOutput, IsAnError) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleChart());
    std::string args = GetParam().args;
    for (std::size_t at; (at = args.find("{d}")) != std::string::npos;) args.replace(at, 3, dir.dir());
    const tooltest::RunResult r = tooltest::shell(quote(QF_QFIMG_PATH) + " " + args + " >/dev/full");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("qfimg: <stdout>: write failed: No space left on device"), std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Writers, FullStandardOutput,
                         ::testing::Values(Output{"info", "info {d}/in.img"},
                                           Output{"info_json", "info --json {d}/in.img {d}/in.img"},
                                           Output{"convert", "convert {d}/in.img - -f pbm"},
                                           Output{"version", "--version"}, Output{"help", "--help"},
                                           Output{"command_help", "info --help"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
