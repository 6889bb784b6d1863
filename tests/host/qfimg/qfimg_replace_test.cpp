// SPDX-License-Identifier: MIT
// Replacing a file that exists loses neither it nor the new picture: a file
// with other hard links (or in a folder qfimg may not write in) is rewritten
// in place only once the picture is whole, on disk and has room, whatever
// the file's old length; a run stopped by a signal at any point leaves the
// old file, the new picture, or (killed during the copy) the new picture
// whole under a hidden name beside it; temporaries with a name go on
// SIGTERM; --no-clobber leaves a file that appeared during the run alone.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "gem_encoder.h"
#include "stopped_run.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;
namespace fs = std::filesystem;

// 1200 x 1000 bilevel noise: a PBM of 150 KB, copied in three chunks.
class Replace : public ::testing::Test {
protected:
    void SetUp() override {
        tooltest::writeFile(dir.path("in.img"), qf::format::ditheredNoise(1200, 1000));
        const auto r = tooltest::qfimg({"convert", dir.path("in.img"), dir.path("picture.pbm")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        picture = tooltest::readFile(dir.path("picture.pbm"));
        ASSERT_GT(picture.size(), std::size_t{2} << 16);
        fs::remove(dir.path("picture.pbm"));
    }
    // out.pbm holding `old`, with a second name other.pbm.
    void linkedOld(const Bytes& old) {
        tooltest::writeFile(dir.path("out.pbm"), old);
        fs::create_hard_link(dir.path("out.pbm"), dir.path("other.pbm"));
    }
    std::vector<std::string> hidden() const {
        std::vector<std::string> names;
        for (const std::string& n : dir.list())
            if (n[0] == '.') names.push_back(n);
        return names;
    }
    std::vector<std::string> convertOut() const {
        return {"convert", dir.path("in.img"), dir.path("out.pbm")};
    }

    tooltest::ScratchDir dir;
    Bytes picture;
};

Bytes oldBytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>('a' + i % 26);
    return b;
}

TEST_F(Replace, InPlaceGivesTheNewPictureAloneWhateverTheOldLength) {
    for (const std::size_t oldSize : {std::size_t{3} << 16, std::size_t{10}}) {
        SCOPED_TRACE(oldSize);
        linkedOld(oldBytes(oldSize));
        tooltest::expectOutcome(tooltest::qfimg(convertOut()), 0, "");
        EXPECT_EQ(tooltest::readFile(dir.path("out.pbm")), picture);  // no old tail
        EXPECT_EQ(tooltest::readFile(dir.path("other.pbm")), picture);
        EXPECT_TRUE(hidden().empty());
        fs::remove(dir.path("out.pbm"));
        fs::remove(dir.path("other.pbm"));
    }
}

enum class Left { Old, Picture, Part };

struct Stop {
    const char* point;
    int signal;
    Left dest;   // what out.pbm (and other.pbm) hold after it
    bool spare;  // the whole picture left under a hidden name
};

class StoppedInPlace : public Replace, public ::testing::WithParamInterface<Stop> {};

TEST_P(StoppedInPlace, LeavesTheOldFileOrTheWholePicture) {
    const Stop& s = GetParam();
    const Bytes old = oldBytes(std::size_t{3} << 16);
    linkedOld(old);
    tooltest::StoppedRun run(convertOut(), s.point);
    ASSERT_TRUE(run.stopped()) << run.finish().err;
    run.signal(s.signal);
    const tooltest::RunResult r = run.finish();
    EXPECT_EQ(r.signal, s.signal) << r.err;
    const Bytes dest = tooltest::readFile(dir.path("out.pbm"));
    EXPECT_EQ(tooltest::readFile(dir.path("other.pbm")), dest);
    switch (s.dest) {
        case Left::Old: EXPECT_EQ(dest, old); break;
        case Left::Picture: EXPECT_EQ(dest, picture); break;
        case Left::Part:
            ASSERT_EQ(dest.size(), old.size());
            EXPECT_TRUE(std::equal(picture.begin(), picture.begin() + (1 << 16), dest.begin()));
            EXPECT_NE(dest, old);
            break;
    }
    const std::vector<std::string> spare = hidden();
    ASSERT_EQ(spare.size(), s.spare ? 1u : 0u);
    if (s.spare) {
        EXPECT_EQ(tooltest::readFile(dir.path(spare[0])), picture);
        EXPECT_EQ(spare[0].rfind(".out.pbm.", 0), 0u) << spare[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Points, StoppedInPlace,
                         ::testing::Values(Stop{"first-row", SIGKILL, Left::Old, false},
                                           Stop{"written", SIGKILL, Left::Old, false},
                                           Stop{"copying", SIGKILL, Left::Part, true},
                                           Stop{"copied", SIGKILL, Left::Picture, true},
                                           Stop{"written", SIGTERM, Left::Old, false},
                                           // A signal during the copy waits for its end.
                                           Stop{"copying", SIGTERM, Left::Picture, false},
                                           Stop{"copying", SIGINT, Left::Picture, false}),
                         [](const auto& p) {
                             std::string n = p.param.point;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n + (p.param.signal == SIGKILL   ? "_SIGKILL"
                                         : p.param.signal == SIGTERM ? "_SIGTERM"
                                                                     : "_SIGINT");
                         });

// A failed sync of the picture before the copy leaves the file as it was; a
// failed close after it fails the file. Nothing hidden is left either way.
TEST_F(Replace, InPlaceSyncAndCloseFailuresFailTheFile) {
    const Bytes old = oldBytes(std::size_t{3} << 16);
    for (const auto& [fail, left] : {std::pair{"sync", Left::Old}, std::pair{"close", Left::Picture}}) {
        SCOPED_TRACE(fail);
        linkedOld(old);
        const auto r = tooltest::shell(
            "QFIMG_TEST_FAIL=" + std::string(fail) + " " + tooltest::quote(QF_QFIMG_PATH) + " convert " +
            tooltest::quote(dir.path("in.img")) + " " + tooltest::quote(dir.path("out.pbm")));
        tooltest::expectOutcome(r, 1, "out.pbm: write failed: Input/output error");
        EXPECT_EQ(tooltest::readFile(dir.path("out.pbm")), left == Left::Old ? old : picture);
        EXPECT_TRUE(hidden().empty());
        fs::remove(dir.path("out.pbm"));
        fs::remove(dir.path("other.pbm"));
    }
}

// A run killed during or right after the copy leaves the whole picture
// under a hidden name beside the file: the next run (--no-clobber too, as
// a resume) finishes that file and removes the copy. Without such a copy,
// --no-clobber leaves a file with other links as it is.
TEST_F(Replace, TheNextRunFinishesAFileLeftByAKillDuringTheCopy) {
    const Bytes old = oldBytes(std::size_t{3} << 16);
    for (const char* point : {"copying", "copied"}) {
        for (const bool noClobber : {true, false}) {
            SCOPED_TRACE(std::string(point) + (noClobber ? ", resumed with -n" : ", run again"));
            linkedOld(old);
            {
                tooltest::StoppedRun run(convertOut(), point);
                ASSERT_TRUE(run.stopped());
                run.signal(SIGKILL);
                EXPECT_EQ(run.finish().signal, SIGKILL);
            }
            ASSERT_EQ(hidden().size(), 1u);
            std::vector<std::string> again = convertOut();
            if (noClobber) again.insert(again.begin() + 1, "-n");
            tooltest::expectOutcome(tooltest::qfimg(again), 0, "");
            EXPECT_EQ(tooltest::readFile(dir.path("out.pbm")), picture);
            EXPECT_EQ(tooltest::readFile(dir.path("other.pbm")), picture);
            EXPECT_TRUE(hidden().empty());
            fs::remove(dir.path("out.pbm"));
            fs::remove(dir.path("other.pbm"));
        }
    }
    linkedOld(old);
    std::vector<std::string> skip = convertOut();
    skip.insert(skip.begin() + 1, "-n");
    tooltest::expectOutcome(tooltest::qfimg(skip), 0, "");
    EXPECT_EQ(tooltest::readFile(dir.path("out.pbm")), old);
    EXPECT_TRUE(hidden().empty());
}

// Where the file system has no O_TMPFILE, temporaries have names; SIGTERM
// removes them, before and after the picture is whole.
TEST_F(Replace, SigtermRemovesNamedTemporaries) {
    for (const char* point : {"first-row", "written"}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(point) + (existing ? ", over a file" : ", a new file"));
            if (existing) tooltest::writeFile(dir.path("out.pbm"), oldBytes(100));
            tooltest::StoppedRun run(convertOut(), point, {"QFIMG_TEST_FAIL=tmpfile"});
            ASSERT_TRUE(run.stopped());
            EXPECT_EQ(hidden().size(), 1u);  // the temporary, named
            run.signal(SIGTERM);
            EXPECT_EQ(run.finish().signal, SIGTERM);
            EXPECT_TRUE(hidden().empty());
            EXPECT_EQ(tooltest::exists(dir.path("out.pbm")), existing);
            if (existing) {
                EXPECT_EQ(tooltest::readFile(dir.path("out.pbm")), oldBytes(100));
            }
            fs::remove(dir.path("out.pbm"));
        }
    }
}

// --no-clobber looks again when the picture is done: a file made meanwhile
// stays as it is.
TEST_F(Replace, NoClobberLeavesAFileThatAppearedDuringTheRun) {
    for (const char* fail : {"", "tmpfile"}) {
        SCOPED_TRACE(fail);
        tooltest::StoppedRun run({"convert", "-n", dir.path("in.img"), dir.path("out.pbm")}, "written",
                                 {std::string("QFIMG_TEST_FAIL=") + fail});
        ASSERT_TRUE(run.stopped());
        tooltest::writeFile(dir.path("out.pbm"), oldBytes(100));
        tooltest::expectOutcome(run.finish(), 0, "");
        EXPECT_EQ(tooltest::readFile(dir.path("out.pbm")), oldBytes(100));
        EXPECT_TRUE(hidden().empty());
        fs::remove(dir.path("out.pbm"));
    }
}

// A tmpfs of 256 KB holding the destination, filled but for 64 KB.
class FullDisk : public Replace {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
        Replace::SetUp();
        fs::create_directory(dir.path("fs"));
        if (::mount("tmpfs", dir.path("fs").c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        mounted_ = true;
        fs::create_directory(dir.path("fs/d"));
        tooltest::writeFile(dir.path("fs/d/out.pbm"), kOld);
        tooltest::writeFile(dir.path("fs/filler"), Bytes((256 - 64) << 10, 0));
    }
    void TearDown() override {
        if (mounted_) ::umount2(dir.path("fs").c_str(), MNT_DETACH);
    }
    void expectOldAlone(const tooltest::RunResult& r, const std::vector<std::string>& names) {
        tooltest::expectOutcome(r, 1, "No space left on device");
        EXPECT_EQ(tooltest::readFile(dir.path("fs/d/out.pbm")), kOld);
        EXPECT_EQ(dir.list("fs/d"), names);
    }
    const Bytes kOld = oldBytes(1000);
    bool mounted_ = false;
};

TEST_F(FullDisk, FailsBeforeTheFileIsTouched) {
    // Renamed over, and rewritten in place (a second link).
    expectOldAlone(tooltest::qfimg({"convert", dir.path("in.img"), dir.path("fs/d/out.pbm")}), {"out.pbm"});
    fs::create_hard_link(dir.path("fs/d/out.pbm"), dir.path("fs/d/other.pbm"));
    expectOldAlone(tooltest::qfimg({"convert", dir.path("in.img"), dir.path("fs/d/out.pbm")}),
                   {"other.pbm", "out.pbm"});
}

// A folder nobody may write in, a file there nobody may: the picture is
// made in $TMPDIR, which has room, and the destination's own file system
// has none for it.
TEST_F(FullDisk, ReservesRoomBeforeCopyingInPlace) {
    fs::permissions(dir.dir(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(dir.path("fs/d/out.pbm"), fs::perms::others_write, fs::perm_options::add);
    fs::create_directory(dir.path("tmp"));
    fs::permissions(dir.path("tmp"), fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(dir.path("bin"));
    const fs::path built = fs::path(QF_QFIMG_PATH).parent_path();
    fs::copy(QF_QFIMG_PATH, dir.path("bin"));
    for (const auto& e : fs::directory_iterator(built))
        if (e.path().extension() == ".so") fs::copy(e.path(), dir.path("bin"));
    fs::permissions(dir.path("bin"), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const std::vector<std::string> asNobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                            dir.path("bin/qfimg")};
    tooltest::StoppedRun run({"convert", dir.path("in.img"), dir.path("fs/d/out.pbm")}, "",
                             {"TMPDIR=" + dir.path("tmp")}, asNobody);
    const tooltest::RunResult r = run.finish();
    expectOldAlone(r, {"out.pbm"});
    EXPECT_NE(r.err.find("left as it was"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.list("tmp").empty());
    // With room it is written.
    fs::remove(dir.path("fs/filler"));
    tooltest::StoppedRun again({"convert", dir.path("in.img"), dir.path("fs/d/out.pbm")}, "",
                               {"TMPDIR=" + dir.path("tmp")}, asNobody);
    tooltest::expectOutcome(again.finish(), 0, "");
    EXPECT_EQ(tooltest::readFile(dir.path("fs/d/out.pbm")), picture);
}

}  // namespace
