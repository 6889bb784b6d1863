// SPDX-License-Identifier: MIT
// Symlinks on the way to a destination are followed as the kernel's
// protected-symlinks rule has it, whatever the machine's setting: a link in
// a sticky folder that others may write in only when it belongs to the
// caller or to the folder's owner; else the conversion is refused and the
// file the link names is left alone, also for each file of a batch, whose
// workers keep the output folder open from file to file. Runs as root, with
// links of nobody's.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "gem_encoder.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct LinkCase {
    const char* name;
    fs::perms folderMode;  // of the folder "f" that holds the link
    uid_t folderOwner;
    uid_t linkOwner;
    const char* out;  // the destination, under the scratch folder
    bool followed;
};

class Symlinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Symlinks, FollowTheProtectedSymlinksRule) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root";
    const LinkCase& c = GetParam();
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleChart());
    const Bytes secret{'s', 'e', 'c', 'r', 'e', 't'};
    tooltest::writeFile(dir.path("secret"), secret);
    fs::permissions(dir.path("secret"), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir.path("f"));
    fs::create_directory(dir.path("sub"));
    ASSERT_EQ(::chown(dir.path("f").c_str(), c.folderOwner, c.folderOwner), 0);
    fs::permissions(dir.path("f"), c.folderMode);
    fs::create_symlink(dir.path("secret"), dir.path("f/out.pbm"));
    fs::create_symlink(dir.path("sub"), dir.path("f/dir"));
    for (const char* link : {"f/out.pbm", "f/dir"})
        ASSERT_EQ(::lchown(dir.path(link).c_str(), c.linkOwner, c.linkOwner), 0);
    // A link of the caller's elsewhere that leads to the one in f.
    fs::create_symlink(dir.path("f/out.pbm"), dir.path("chain.pbm"));

    const tooltest::RunResult r = tooltest::qfimg({"convert", dir.path("in.img"), dir.path(c.out)});
    if (c.followed) {
        tooltest::expectOutcome(r, 0, "");
        const std::string written = std::string(c.out) == "f/dir/out.pbm" ? "sub/out.pbm" : "secret";
        EXPECT_NE(tooltest::readFile(dir.path(written)), secret);
        EXPECT_GT(tooltest::readFile(dir.path(written)).size(), 1000u);
    } else {
        tooltest::expectOutcome(r, 1, "a sticky folder that others may write in, belongs to neither you nor");
        EXPECT_EQ(tooltest::readFile(dir.path("secret")), secret);
        EXPECT_FALSE(tooltest::exists(dir.path("sub/out.pbm")));
    }
    EXPECT_TRUE(fs::is_symlink(dir.path("f/out.pbm")));
    EXPECT_EQ(fs::status(dir.path("secret")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

constexpr fs::perms kSticky = fs::perms::all | fs::perms::sticky_bit;

INSTANTIATE_TEST_SUITE_P(
    Cases, Symlinks,
    ::testing::Values(
        LinkCase{"anothers_link_in_a_sticky_shared_folder", kSticky, 0, kNobody, "f/out.pbm", false},
        LinkCase{"anothers_link_reached_through_ones_own", kSticky, 0, kNobody, "chain.pbm", false},
        LinkCase{"anothers_folder_link_on_the_way", kSticky, 0, kNobody, "f/dir/out.pbm", false},
        LinkCase{"ones_own_link_in_a_sticky_shared_folder", kSticky, 0, 0, "f/out.pbm", true},
        LinkCase{"the_folder_owners_link", kSticky, kNobody, kNobody, "f/out.pbm", true},
        LinkCase{"anothers_link_in_a_folder_without_the_sticky_bit", fs::perms::all, 0, kNobody, "f/out.pbm",
                 true},
        LinkCase{"anothers_link_in_a_sticky_folder_others_may_not_write_in",
                 fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                     fs::perms::others_read | fs::perms::others_exec | fs::perms::sticky_bit,
                 0, kNobody, "f/out.pbm", true},
        LinkCase{"anothers_folder_link_in_a_folder_without_the_sticky_bit", fs::perms::all, 0, kNobody,
                 "f/dir/out.pbm", true}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

TEST(SymlinksInABatch, AreCheckedForEveryFileOfTheFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root";
    tooltest::ScratchDir dir;
    const Bytes secret{'s', 'e', 'c', 'r', 'e', 't'};
    tooltest::writeFile(dir.path("secret"), secret);
    std::vector<std::string> args{"convert", "-q", "-j", "1", "-f", "pbm", "-o", dir.path("f")};
    for (const char* name : {"in0.img", "in1.img", "in2.img"}) {
        tooltest::writeFile(dir.path(name), qf::format::sampleChart());
        args.push_back(dir.path(name));
    }
    fs::create_directory(dir.path("f"));
    fs::permissions(dir.path("f"), kSticky);
    // The second file's output is another's link: the first has been
    // written into the folder by then, the third comes after it.
    fs::create_symlink(dir.path("secret"), dir.path("f/in1.pbm"));
    ASSERT_EQ(::lchown(dir.path("f/in1.pbm").c_str(), kNobody, kNobody), 0);

    const tooltest::RunResult r = tooltest::qfimg(args);
    tooltest::expectOutcome(r, 1, "in1.pbm: the symlink in1.pbm in");
    EXPECT_EQ(tooltest::readFile(dir.path("secret")), secret);
    EXPECT_TRUE(fs::is_symlink(dir.path("f/in1.pbm")));
    for (const char* written : {"f/in0.pbm", "f/in2.pbm"})
        EXPECT_GT(tooltest::readFile(dir.path(written)).size(), 1000u) << written;
}

}  // namespace
