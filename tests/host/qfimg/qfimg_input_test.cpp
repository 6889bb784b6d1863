// SPDX-License-Identifier: MIT
// Inputs qfimg cannot read faithfully: a file of 4 GiB or more (the module's
// positions are 32 bits) is refused before it is read, naming its size; a
// file whose size or modification time changes while it is read fails, and
// its output is not kept. Standard input that does not start as a GEM IMG
// file is refused from its first bytes, without reading the rest.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "gem_encoder.h"
#include "shell_case.h"
#include "stopped_run.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;
namespace fs = std::filesystem;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

struct SizeCase {
    std::uint64_t size;
    int exitCode;
    const char* message;
};

class LargeInput : public ::testing::TestWithParam<SizeCase> {};

// A sample picture at the start of a sparse file of `size` bytes.
TEST_P(LargeInput, IsRefusedFromFourGiBOn) {
    const SizeCase& c = GetParam();
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleChart());
    fs::resize_file(dir.path("in.img"), c.size);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", dir.path("in.img")},
          std::vector<std::string>{"convert", dir.path("in.img"), dir.path("out.pbm")}}) {
        SCOPED_TRACE(args[0]);
        const tooltest::RunResult r = tooltest::qfimg(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.message != nullptr) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(tooltest::exists(dir.path("out.pbm")), c.exitCode == 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeInput,
                         ::testing::Values(SizeCase{k4GiB - 1, 0, nullptr},
                                           SizeCase{k4GiB, 1, "in.img: 4294967296 bytes: a file of 4 GiB"},
                                           SizeCase{k4GiB * 3 + 5, 1, "in.img: 12884901893 bytes"}),
                         [](const auto& p) { return std::to_string(p.param.size); });

std::string textOf(const std::string& path) {
    const Bytes b = tooltest::readFile(path);
    return {b.begin(), b.end()};
}

// 64 MiB behind a header that is not GEM's: qfimg stops reading at the
// header, so the writer meets a closed pipe (status 141, SIGPIPE). A GEM
// header in front: the stream is read to its end.
TEST(StandardInput, NotGemIsRefusedFromTheFirstBytes) {
    tooltest::ScratchDir dir;
    for (const char* source : {"head -c 64M /dev/zero", "yes PNG | head -c 64M"}) {
        SCOPED_TRACE(source);
        const tooltest::RunResult r = tooltest::shellIn(
            dir, std::string("{ ") + source + "; echo $? >status; } | {q} convert - z.png; echo $? >code");
        EXPECT_EQ(textOf(dir.path("code")), "1\n");
        EXPECT_NE(r.err.find("<stdin>: not a GEM IMG file: header length"), std::string::npos) << r.err;
        EXPECT_EQ(textOf(dir.path("status")), "141\n") << "the writer was not cut off";
        EXPECT_FALSE(tooltest::exists(dir.path("z.png")));
    }
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleChart());
    const tooltest::RunResult r =
        tooltest::shellIn(dir, "{ cat in.img; echo $? >status; } | {q} convert - z.png");
    tooltest::expectOutcome(r, 0, "");
    EXPECT_EQ(textOf(dir.path("status")), "0\n");
    EXPECT_TRUE(tooltest::readPng(dir.path("z.png")).ok);
}

struct Change {
    const char* name;
    void (*change)(const std::string& path);
    const char* message;
};

class ChangedInput : public ::testing::TestWithParam<Change> {};

// Stopped after the first row is written, the input changes; the
// conversion then fails and leaves no output, in both decoders' pictures,
// and in one that ends early.
TEST_P(ChangedInput, FailsTheFile) {
    const Change& c = GetParam();
    const Bytes rgb(64 * 64 * 3, 0x5A);
    Bytes cut = qf::format::sampleChart();
    cut.resize(cut.size() / 2);
    for (const Bytes& file : {qf::format::sampleChart(), qf::format::encodeChunky(64, 64, 24, rgb), cut}) {
        tooltest::ScratchDir dir;
        tooltest::writeFile(dir.path("in.img"), file);
        tooltest::StoppedRun run({"convert", dir.path("in.img"), dir.path("out.ppm")}, "first-row");
        ASSERT_TRUE(run.stopped());
        c.change(dir.path("in.img"));
        const tooltest::RunResult r = run.finish();
        tooltest::expectOutcome(r, 1, "in.img: the file changed while it was read");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.img"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedInput,
    ::testing::Values(Change{"appended",
                             [](const std::string& p) {
                                 Bytes b = tooltest::readFile(p);
                                 b.push_back(0);
                                 tooltest::writeFile(p, b);
                             },
                             "its size went from"},
                      Change{"rewritten_in_the_same_size",
                             [](const std::string& p) {
                                 const Bytes b = tooltest::readFile(p);
                                 struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
                                 struct stat st {};
                                 ASSERT_EQ(::stat(p.c_str(), &st), 0);
                                 later[1] = {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec};
                                 tooltest::writeFile(p, b);
                                 ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), later, 0), 0);
                             },
                             "it was modified"},
                      Change{
                          "rewritten_within_the_same_second",
                          [](const std::string& p) {
                              struct stat st {};
                              ASSERT_EQ(::stat(p.c_str(), &st), 0);
                              tooltest::writeFile(p, tooltest::readFile(p));
                              const long nsec = (st.st_mtim.tv_nsec + 500000000) % 1000000000;
                              const struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec, nsec}};
                              ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
                          },
                          "it was modified"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
