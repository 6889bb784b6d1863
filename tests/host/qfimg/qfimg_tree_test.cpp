// SPDX-License-Identifier: MIT
// Folder trees: -r converts the GEM IMG files under each folder (by
// extension, any case) into the same relative paths under -o; a list whose
// files share a base name keeps their folders; -n resumes either.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "gem_encoder.h"
#include "shell_case.h"

namespace {

namespace fs = std::filesystem;

// Runs the tool from a shell over a small scratch tree and checks its exit code, the start of its
// standard error and the files it leaves under out. Each test gets a fresh tree from SetUp, and
// outputs() lists the result for comparison with kTree. Two tests then delete one output and run
// again with -n, so their second half depends on what the first run left. The input names and
// kTree must change together.
struct TreeFixture : ::testing::Test {
    tooltest::ScratchDir dir;

    void SetUp() override {
        for (const char* sub : {"scans/a/deep", "scans/b", "scans/empty"})
            fs::create_directories(dir.path(sub));
        std::uint64_t seed = 1;
        // The same x.img sits in two folders, so dropping the folders would make the outputs
        // collide; Y.IMG and z.Ximg need a match on the extension that ignores case.
        for (const char* name : {"scans/a/x.img", "scans/a/deep/Y.IMG", "scans/b/x.img", "scans/b/z.Ximg"})
            tooltest::writeFile(dir.path(name), qf::format::ditheredNoise(16, 4, seed++));
        tooltest::writeFile(dir.path("scans/b/notes.txt"), tooltest::Bytes{'h', 'i'});
    }

    // Paths come back relative to out and sorted, because a directory walk has no fixed order and
    // kTree is compared element by element. The iterator throws when out does not exist, so a
    // caller that expects no output has to test for the folder first.
    std::vector<std::string> outputs() const {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir.path("out")))
            if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dir.path("out")).string());
        std::sort(files.begin(), files.end());
        return files;
    }
};

const std::vector<std::string> kTree{"a/deep/Y.png", "a/x.png", "b/x.png", "b/z.png"};

TEST_F(TreeFixture, RecursiveMirrorsEachFolderAndResumesWithNoClobber) {
    const auto first = tooltest::shellIn(dir, "{q} convert -r -o out scans/");
    EXPECT_EQ(first.exitCode, 0) << first.err;
    // rfind with position 0 matches only at the very start, so a warning or note printed ahead of
    // the summary fails the test too.
    EXPECT_EQ(first.err.rfind("qfimg: 4 converted, 0 skipped, 0 failed", 0), 0u) << first.err;
    EXPECT_EQ(outputs(), kTree);
    // The same picture as the file converted alone.
    ASSERT_EQ(tooltest::shellIn(dir, "{q} scans/a/deep/Y.IMG alone.png").exitCode, 0);
    EXPECT_EQ(tooltest::readFile(dir.path("out/a/deep/Y.png")), tooltest::readFile(dir.path("alone.png")));

    fs::remove(dir.path("out/b/x.png"));
    const auto again = tooltest::shellIn(dir, "{q} convert --recursive -n -o out scans");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err.rfind("qfimg: 1 converted, 3 skipped, 0 failed", 0), 0u) << again.err;
    EXPECT_EQ(outputs(), kTree);
}

// Only regular files are taken from a tree: a FIFO named *.img would make
// the batch wait for a writer, a device would be read without end.
TEST_F(TreeFixture, RecursiveTakesNoFifoOrDeviceNamedLikeAPicture) {
    ASSERT_EQ(::mkfifo(dir.path("scans/b/pipe.img").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path("scans/a/zero.img"));
    // Should the batch block or read without end, timeout ends it after 20 seconds with a nonzero
    // status, so the test fails instead of hanging.
    const auto r = tooltest::shellIn(dir, "timeout 20 {q} convert -r -o out scans/");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.rfind("qfimg: 4 converted, 0 skipped, 0 failed", 0), 0u) << r.err;
    EXPECT_EQ(outputs(), kTree);
}

TEST_F(TreeFixture, AListWithOneBaseNameInTwoFoldersKeepsTheFolders) {
    // With no action given, find prints whatever matches either -iname; sort then gives the tool a
    // stable order.
    const std::string find = "find scans -iname '*.img' -o -iname '*.ximg' | sort | {q} convert -o out ";
    const auto first = tooltest::shellIn(dir, find + "--files-from -");
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(outputs(), kTree);
    fs::remove(dir.path("out/a/x.png"));
    const auto again = tooltest::shellIn(dir, find + "-n --files-from -");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err.rfind("qfimg: 1 converted, 3 skipped, 0 failed", 0), 0u) << again.err;
    EXPECT_EQ(outputs(), kTree);
}

TEST_F(TreeFixture, FoldersAreRefusedWithoutRAndWhenTheyHoldNoPicture) {
    const struct {
        const char* command;
        int exitCode;
        const char* message;
    } cases[] = {
        {"{q} convert -o out scans", 1,
         "qfimg: scans: is a folder (-r converts the GEM IMG files under it)\n"},
        {"{q} convert -r -o out scans/empty", 1,
         "qfimg: scans/empty: no GEM IMG files (*.img, *.ximg) under this folder\n"},
        {"{q} convert -r scans", 2, "qfimg: -r needs -o DIR\n"},
    };
    for (const auto& c : cases) {
        const auto r = tooltest::shellIn(dir, c.command);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.command << ": " << r.err;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.command << ": " << r.err;
        // The existence test comes first because outputs() would throw on a missing folder.
        EXPECT_TRUE(!tooltest::exists(dir.path("out")) || outputs().empty()) << c.command;
    }
}

}  // namespace
