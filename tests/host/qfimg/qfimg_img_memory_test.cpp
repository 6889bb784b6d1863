// SPDX-License-Identifier: MIT
// qfimg writing GEM IMG keeps its memory bounded by the rows in flight:
// a picture of the most rows GEM IMG holds, every one of them distinct,
// peaks near what a short one takes, neither the input file nor the
// codings held for the pattern length growing the process with the height.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "tool_support.h"

namespace {

// A PBM of `height` rows of 4080 noise pixels (no two rows alike, none that
// repeats), as a dither gives them.
tooltest::Bytes noisePbm(std::uint32_t height) {
    constexpr std::size_t kRowBytes = 510;
    const std::string head = "P4\n4080 " + std::to_string(height) + "\n";
    tooltest::Bytes pbm(head.begin(), head.end());
    pbm.reserve(head.size() + std::size_t{height} * kRowBytes);
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i < std::size_t{height} * kRowBytes; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        pbm.push_back(static_cast<std::uint8_t>(x >> 24));
    }
    return pbm;
}

// The peak resident memory of one run of qfimg with `args`, in KiB; -1 when
// it did not end with status 0.
long peakKib(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = QF_QFIMG_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

TEST(QfimgImgMemory, ATallPictureTakesAboutWhatAShortOneTakes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory is no measure of qfimg's";
#endif
    tooltest::ScratchDir dir;
    // 16.7 MB of PBM, coded as about as many bytes; the short one 1 MB.
    tooltest::writeFile(dir.path("tall.pbm"), noisePbm(32767));
    tooltest::writeFile(dir.path("short.pbm"), noisePbm(2000));
    const long tall = peakKib({"convert", dir.path("tall.pbm"), dir.path("tall.img")});
    const long low = peakKib({"convert", dir.path("short.pbm"), dir.path("short.img")});
    ASSERT_GT(tall, 0);
    ASSERT_GT(low, 0);
    EXPECT_GT(std::filesystem::file_size(dir.path("tall.img")), std::uintmax_t{16} << 20);
    // What the tall one may hold beyond the short one: the codings' 8 MiB
    // in memory, a step of the input and some slack; the input mapped
    // whole, or all the codings, would be 16 MB more each.
    EXPECT_LT(tall - low, 12 * 1024) << "peak " << tall << " KiB against " << low << " KiB";
}

}  // namespace
