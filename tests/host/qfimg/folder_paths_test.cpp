// SPDX-License-Identifier: MIT
// qfimg's own path and folder steps give what std::filesystem gives for
// the names a batch makes: its lexical forms on a table of paths, the
// order of a tree's files, and making and walking folders on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "folder_paths.h"
#include "tool_support.h"

namespace {

namespace fs = std::filesystem;

const char* const kPaths[] = {"a/b/c.img", "a/b/",      "a//b//c.png", "/c.img", "/",   "c",
                              "",          "a/.hidden", "a/b.c.d",     "a/..",   "a/.", "..",
                              "x/...",     "a.b/c",     "/a/b.IMG",    "//x/y"};

TEST(FolderPaths, LexicalFormsAreThoseOfStdFilesystem) {
    for (const char* p : kPaths) {
        SCOPED_TRACE(p);
        EXPECT_EQ(qfimg::parentFolder(p), fs::path(p).parent_path().string());
        EXPECT_EQ(qfimg::extensionOf(p), fs::path(p).extension().string());
        EXPECT_EQ(qfimg::withExtension(p, ".png"), fs::path(p).replace_extension(".png").string());
        for (const char* name : {"x.img", "/abs.img", "sub/y.img"})
            EXPECT_EQ(qfimg::joinPath(p, name), (fs::path(p) / name).string()) << name;
    }
    // Without the trailing names that only folders have ("a/.", "a/.."):
    // normalAbsolute() names files.
    for (const char* p :
         {"a/b/c.img", "a//b/./c.img", "/x/../y/z.img", "/../../q.img", "c", "a/b/../../d.img"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(qfimg::normalAbsolute(p), fs::absolute(p).lexically_normal().string());
    }
}

TEST(FolderPaths, FilesAreOrderedNameByName) {
    std::vector<std::string> ours = {"a-b.img",  "a/b.img",   "a.img", "a/a/a.img",
                                     "ab/c.img", "a/b/c.img", "A.img"};
    std::vector<fs::path> theirs(ours.begin(), ours.end());
    std::sort(ours.begin(), ours.end(), qfimg::pathBefore);
    std::sort(theirs.begin(), theirs.end());
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i].string()) << i;
}

bool endsInImg(const std::string& name) { return qfimg::extensionOf(name) == ".img"; }

// A tree with what a walk must leave out: a symlink to a folder (not
// followed), a FIFO and a folder named like a file; a symlink to a file is
// taken.
TEST(FolderPaths, TheWalkTakesRegularFilesAndFollowsNoFolderLink) {
    tooltest::ScratchDir dir;
    for (const char* sub : {"t/a/deep", "t/b.img", "elsewhere"}) fs::create_directories(dir.path(sub));
    for (const char* f : {"t/a/x.img", "t/a/deep/y.img", "t/z.img", "t/notes.txt", "elsewhere/w.img"})
        tooltest::writeFile(dir.path(f), tooltest::Bytes{'x'});
    fs::create_symlink(dir.path("elsewhere"), dir.path("t/link"));
    fs::create_symlink(dir.path("elsewhere/w.img"), dir.path("t/w.img"));
    ASSERT_EQ(::mkfifo(dir.path("t/pipe.img").c_str(), 0600), 0);

    std::vector<std::string> found;
    EXPECT_EQ(qfimg::filesUnder(dir.path("t"), endsInImg, found), 0);
    EXPECT_EQ(found, (std::vector<std::string>{"a/deep/y.img", "a/x.img", "w.img", "z.img"}));

    std::vector<std::string> none;
    EXPECT_EQ(qfimg::filesUnder(dir.path("missing"), endsInImg, none), ENOENT);
    EXPECT_TRUE(none.empty());
    if (::geteuid() != 0) {  // root reads any folder
        ASSERT_EQ(::chmod(dir.path("t/a/deep").c_str(), 0), 0);
        std::vector<std::string> partial;
        EXPECT_EQ(qfimg::filesUnder(dir.path("t"), endsInImg, partial), EACCES);
        ASSERT_EQ(::chmod(dir.path("t/a/deep").c_str(), 0700), 0);
    }
}

TEST(FolderPaths, MakingFoldersStopsAtAFileInTheWay) {
    tooltest::ScratchDir dir;
    EXPECT_EQ(qfimg::makeFolders(dir.path("new/deeper/still/")), 0);
    EXPECT_TRUE(qfimg::isFolder(dir.path("new/deeper/still")));
    EXPECT_EQ(qfimg::makeFolders(dir.path("new/deeper")), 0);  // there already
    tooltest::writeFile(dir.path("plain"), tooltest::Bytes{'x'});
    EXPECT_EQ(qfimg::makeFolders(dir.path("plain")), ENOTDIR);
    EXPECT_EQ(qfimg::makeFolders(dir.path("plain/sub/more")), ENOTDIR);
    EXPECT_FALSE(qfimg::isFolder(dir.path("plain")));
    EXPECT_EQ(qfimg::makeFolders(""), EINVAL);
}

}  // namespace
