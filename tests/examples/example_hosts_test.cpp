// SPDX-License-Identifier: MIT
// The example hosts as an integrator runs them: both refuse what is not GEM
// IMG before the module sees it, and the C host writes a colour picture in
// the colours of the palette the module sends.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/pnm.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct HostRun {
    int exitCode = -1;
    Bytes out;
    std::string err;
};

Bytes readAll(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

HostRun runHost(const char* host, const fs::path& file) {
    const fs::path out = fs::temp_directory_path() / ("qf-example-" + std::to_string(::getpid()) + ".out");
    const fs::path err = out.string() + ".err";
    const std::string command = std::string("'") + host + "' '" QF_MODULE_PATH "' '" + file.string() +
                                "' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    HostRun r;
    if (status != -1 && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.out = readAll(out);
    const Bytes e = readAll(err);
    r.err.assign(e.begin(), e.end());
    fs::remove(out);
    fs::remove(err);
    return r;
}

struct NotGem {
    const char* name;
    Bytes file;
    const char* reason;
};

// The eight header words (version 1, 85 um pixels), then coded bytes.
Bytes header(std::uint16_t words, std::uint16_t planes, std::uint16_t width, std::uint16_t height) {
    Bytes b(64, 0x80);
    const std::uint16_t fields[8] = {1, words, planes, 1, 85, 85, width, height};
    for (std::size_t i = 0; i < 8; ++i) {
        b[2 * i] = static_cast<std::uint8_t>(fields[i] >> 8);
        b[2 * i + 1] = static_cast<std::uint8_t>(fields[i]);
    }
    return b;
}

TEST(ExampleHosts, RefuseWhatIsNotGemBeforeTheModuleSeesIt) {
    const NotGem cases[] = {
        {"empty", {}, "shorter than a GEM IMG header (16 bytes)"},
        {"text", Bytes(40, 'x'), "a header length that is not 8 to 2048 words"},
        {"png",
         {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0},
         "a header length that is not 8 to 2048 words"},
        {"long_header", header(40, 1, 8, 8), "a header longer than the file"},
        {"no_planes", header(8, 0, 8, 8), "a plane count that is not 1 to 8, 15, 16, 24 or 32"},
        {"zero_width", header(8, 1, 0, 8), "a size that is not 1 to 32767"},
    };
    const fs::path file = fs::temp_directory_path() / ("qf-example-" + std::to_string(::getpid()) + ".img");
    for (const NotGem& c : cases) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        for (const char* host : {QF_MINIMAL_HOST, QF_MINIMAL_HOST_C}) {
            const HostRun r = runHost(host, file);
            EXPECT_EQ(r.exitCode, 1) << c.name << " " << host;
            EXPECT_EQ(r.err, file.string() + ": not a GEM IMG file: " + c.reason + "\n")
                << c.name << " " << host;
            EXPECT_TRUE(r.out.empty()) << c.name << " " << host;
        }
    }
    // A GEM IMG file still passes.
    std::ofstream(file, std::ios::binary).write("\0\1\0\10\0\1\0\1\0\125\0\125\0\20\0\1\202\202", 18);
    EXPECT_EQ(runHost(QF_MINIMAL_HOST_C, file).exitCode, 0);
    fs::remove(file);
}

// condo.img, 4 planes: each pixel of the C host's PPM is the module's colour
// for the plane value f that the reference decode gives there (entry 15 - f
// of the module's palette, as the host integration guide lists it).
TEST(ExampleHosts, TheCHostWritesCondoInTheModulesPalette) {
    const fs::path img = fs::path(QF_CORPUS_DIR) / "condo.img",
                   ref = fs::path(QF_CORPUS_DIR) / "condo.ref.ppm";
    if (!fs::exists(img) || !fs::exists(ref)) GTEST_SKIP() << "no " << img << " or " << ref;
    using Rgb = std::array<std::uint8_t, 3>;
    // The reference's colour of plane value f (maxval 3), and the module's of entry p.
    const std::map<Rgb, unsigned> refValue = {
        {{3, 3, 3}, 0},  {{3, 0, 0}, 1},  {{0, 3, 0}, 2},  {{3, 3, 0}, 3}, {{0, 0, 3}, 4},  {{3, 0, 3}, 5},
        {{0, 3, 3}, 6},  {{2, 2, 2}, 7},  {{1, 1, 1}, 8},  {{2, 0, 0}, 9}, {{0, 2, 0}, 10}, {{2, 2, 0}, 11},
        {{0, 0, 2}, 12}, {{2, 0, 2}, 13}, {{0, 2, 2}, 14}, {{0, 0, 0}, 15}};
    const Rgb module[16] = {{0, 0, 0},       {0, 128, 128}, {128, 0, 128}, {0, 0, 128},
                            {128, 128, 0},   {0, 128, 0},   {128, 0, 0},   {128, 128, 128},
                            {192, 192, 192}, {0, 255, 255}, {255, 0, 255}, {0, 0, 255},
                            {255, 255, 0},   {0, 255, 0},   {255, 0, 0},   {255, 255, 255}};
    const HostRun r = runHost(QF_MINIMAL_HOST_C, img);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const qftest::Pnm got = qftest::parsePnm(r.out), want = qftest::parsePnm(readAll(ref));
    ASSERT_TRUE(got.ok);
    ASSERT_TRUE(want.ok);
    EXPECT_EQ(got.magic, "P6");
    EXPECT_EQ(got.maxval, 255u);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    std::size_t differ = 0;
    std::map<unsigned, std::size_t> seen;
    for (std::size_t i = 0; i < std::size_t{got.width} * got.height; ++i) {
        const Rgb w{want.data[3 * i], want.data[3 * i + 1], want.data[3 * i + 2]};
        const auto f = refValue.find(w);
        ASSERT_NE(f, refValue.end()) << "pixel " << i;
        ++seen[f->second];
        const Rgb g{got.data[3 * i], got.data[3 * i + 1], got.data[3 * i + 2]};
        if (g != module[15 - f->second]) ++differ;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GE(seen.size(), 8u);  // a picture of many colours, not one flat one
}

}  // namespace
