// SPDX-License-Identifier: MIT
// What qfimg loads for a job, as the dynamic loader reports it (LD_DEBUG):
// netpbm output and a description map the module and its platform
// libraries, found beside it without a search of other folders, and no
// compressor nor PNG library; PNG output does load a compressor, which
// shows that the report is read right. Outside sanitizer builds, no job
// maps the C++ runtime (linked in) or the maths library, and the runtime
// linked in holds no C++ locales: their facets' tables are relocated and
// their C library calls bound at every start.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "gem_encoder.h"
#include "tool_support.h"

namespace {

using tooltest::quote;

struct LoaderReport {
    std::set<std::string> loaded;    // file names of the objects mapped
    std::set<std::string> searched;  // names the loader looked for in folders
};

LoaderReport loaderReport(const std::string& stderrText) {
    LoaderReport report;
    std::istringstream in(stderrText);
    for (std::string line; std::getline(in, line);) {
        for (const auto& [marker, into] :
             {std::pair{"\tfile=", &report.loaded}, std::pair{"\tfind library=", &report.searched}}) {
            const std::size_t at = line.find(marker);
            if (at == std::string::npos) continue;
            std::string name = line.substr(at + std::string(marker).size());
            name = name.substr(0, name.find(' '));
            into->insert(name.substr(name.rfind('/') + 1));
        }
    }
    return report;
}

struct Job {
    const char* name;
    const char* args;  // IN and OUT stand for the input and output paths
    bool writesPng;
};

class WhatAJobLoads : public ::testing::TestWithParam<Job> {};

TEST_P(WhatAJobLoads, OnlyWhatItNeeds) {
    const Job& job = GetParam();
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleChart());
    std::string args = job.args;
    for (const auto& [word, path] : {std::pair{"IN", dir.path("in.img")}, std::pair{"OUT", dir.path("out")}})
        if (const std::size_t at = args.find(word); at != std::string::npos) args.replace(at, 2, quote(path));
    const tooltest::RunResult r =
        tooltest::shell("LD_DEBUG=files,libs " + quote(QF_QFIMG_PATH) + " " + args + " >/dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const LoaderReport report = loaderReport(r.err);

    for (const char* needed : {"libqf_img.so", "libhd_core.so", "libkt_ut.so"}) {
        EXPECT_EQ(report.loaded.count(needed), 1u) << needed << "\n" << r.err;
        EXPECT_EQ(report.searched.count(needed), 0u) << needed << " was looked for\n" << r.err;
    }
    const bool compressor = report.loaded.count("libz.so.1") + report.loaded.count("libdeflate.so.0") != 0;
    EXPECT_EQ(compressor, job.writesPng) << r.err;
    EXPECT_EQ(report.loaded.count("libpng16.so.16"), 0u) << r.err;
#ifdef QF_QFIMG_STATIC_RUNTIME
    for (const char* unneeded : {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1"})
        EXPECT_EQ(report.loaded.count(unneeded), 0u) << unneeded << "\n" << r.err;
#endif
}

INSTANTIATE_TEST_SUITE_P(Jobs, WhatAJobLoads,
                         ::testing::Values(Job{"to_pbm", "convert -f pbm IN OUT", false},
                                           Job{"to_standard_output", "convert -f pgm IN -", false},
                                           Job{"info", "info IN", false},
                                           Job{"to_png", "convert -f png IN OUT", true}),
                         [](const auto& p) { return std::string(p.param.name); });

#ifdef QF_QFIMG_STATIC_RUNTIME
TEST(Start, BindsNoCallOfTheCxxLocales) {
    const tooltest::RunResult r =
        tooltest::shell("LD_DEBUG=bindings " + quote(QF_QFIMG_PATH) + " --help >/dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string from = std::string("binding file ") + QF_QFIMG_PATH + " [0] to ";
    std::istringstream in(r.err);
    std::size_t bound = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(from) == std::string::npos) continue;
        ++bound;
        for (const char* call : {"newlocale", "uselocale", "duplocale", "wcscoll", "iconv_open"})
            EXPECT_EQ(line.find(std::string(call) + "'"), std::string::npos) << line;
    }
    EXPECT_GT(bound, 0u) << r.err;  // the report was read
}
#endif

}  // namespace
