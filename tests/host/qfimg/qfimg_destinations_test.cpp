// SPDX-License-Identifier: MIT
// Where qfimg writes: never over one of its inputs, straight through to
// FIFOs, devices and descriptors, a regular file replaced only when complete
// with its mode, links and symlink kept, --no-clobber, and nothing left
// behind by a run that is killed.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "gem_encoder.h"
#include "tool_support.h"

namespace {

using tooltest::Bytes;
namespace fs = std::filesystem;

// One case of the table below. setup prepares the scratch directory, command runs in a shell, and
// check looks at what is left. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct Destination {
    const char* name;
    // May be null when the case needs nothing beyond in.img.
    std::function<void(const tooltest::ScratchDir&)> setup;
    // A shell command; {q} is qfimg, {d} the scratch directory.
    std::string command;
    int exitCode;
    const char* message;  // expected in stderr ("" for none at all)
    // Called in every case that runs, so it must be set. picture holds the bytes a plain
    // conversion to PBM gives, for cases that expect a full output.
    std::function<void(const tooltest::ScratchDir&, const Bytes& picture)> check;
};

// Each search starts again from the front, so a replacement must not contain its own placeholder
// or the loop would never end. The program's path is quoted, but the directory goes in bare
// because file names follow it directly; it must therefore be a plain word to the shell.
std::string expand(std::string s, const tooltest::ScratchDir& dir) {
    for (std::size_t at; (at = s.find("{q}")) != std::string::npos;)
        s.replace(at, 3, tooltest::quote(QF_QFIMG_PATH));
    for (std::size_t at; (at = s.find("{d}")) != std::string::npos;) s.replace(at, 3, dir.dir());
    return s;
}

struct stat statOf(const std::string& path, bool follow = true) {
    struct stat st {};
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
    // void. After a failure the caller gets whatever st holds, zeroed at the start.
    EXPECT_EQ(follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Short, known contents for files that exist before the run, easily told from a picture.
const Bytes kOld{'o', 'l', 'd', '\n'};

void writeOld(const tooltest::ScratchDir& d, const std::string& name) {
    tooltest::writeFile(d.path(name), kOld);
}

// Has the signature of Destination::check, so the table can name it directly. The input was
// written from sampleChart(), which is generated again here for the comparison.
void unchangedInput(const tooltest::ScratchDir& d, const Bytes&) {
    EXPECT_EQ(tooltest::readFile(d.path("in.img")), qf::format::sampleChart());
}

class Destinations : public ::testing::TestWithParam<Destination> {};

// The reference picture is made before setup runs, so nothing a case arranges, such as links or a
// read-only folder, can affect it.
TEST_P(Destinations, AreWrittenAsTheirKindNeeds) {
    const Destination& c = GetParam();
    if (std::string(c.name) == "character_device" && ::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("in.img"), qf::format::sampleChart());
    // The picture as a plain conversion writes it.
    ASSERT_EQ(tooltest::qfimg({"convert", dir.path("in.img"), dir.path("picture.pbm")}).exitCode, 0);
    const Bytes picture = tooltest::readFile(dir.path("picture.pbm"));
    // A nearly empty reference would let the comparisons in the cases pass without showing
    // anything.
    ASSERT_GT(picture.size(), 1000u);
    if (c.setup) c.setup(dir);

    const tooltest::RunResult r = tooltest::shell(expand(c.command, dir));
    tooltest::expectOutcome(r, c.exitCode, c.message);
    c.check(dir, picture);
    // No temporary file is left beside the destinations.
    for (const std::string& name : dir.list()) EXPECT_NE(name[0], '.') << "left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Destinations,
    ::testing::Values(
        Destination{"the_input_by_another_path", [](const auto& d) { fs::create_directory(d.path("sub")); },
                    "{q} convert {d}/in.img {d}/sub/../in.img -f pbm", 1,
                    "sub/../in.img: is an input file; not written over", unchangedInput},
        Destination{"the_input_through_a_symlink",
                    [](const auto& d) { fs::create_symlink(d.path("in.img"), d.path("link.pbm")); },
                    "{q} convert {d}/in.img {d}/link.pbm", 1, "link.pbm: is an input file",
                    [](const auto& d, const Bytes& p) {
                        // Refusing must leave both things alone: the data behind the link, and the
                        // link itself, which must not be replaced by a regular file.
                        unchangedInput(d, p);
                        EXPECT_TRUE(fs::is_symlink(d.path("link.pbm")));
                    }},
        Destination{"the_input_through_a_hard_link",
                    [](const auto& d) { fs::create_hard_link(d.path("in.img"), d.path("hard.pbm")); },
                    "{q} convert {d}/in.img {d}/hard.pbm", 1, "hard.pbm: is an input file", unchangedInput},
        Destination{"the_input_as_standard_output", nullptr, "{q} convert {d}/in.img - -f pbm >>{d}/in.img",
                    1, "<stdout>: is an input file", unchangedInput},
        Destination{"a_symlinks_target",
                    [](const auto& d) {
                        writeOld(d, "target.pbm");
                        // The target is relative, so it counts from the link's own folder and not
                        // from the directory the program runs in.
                        fs::create_symlink("target.pbm", d.path("link.pbm"));
                    },
                    "{q} convert {d}/in.img {d}/link.pbm", 0, "",
                    [](const auto& d, const Bytes& p) {
                        EXPECT_TRUE(fs::is_symlink(d.path("link.pbm")));
                        // The picture has to arrive in the file the link points to, with the link
                        // still in place.
                        EXPECT_EQ(tooltest::readFile(d.path("target.pbm")), p);
                    }},
        Destination{"a_dangling_symlinks_target",
                    [](const auto& d) { fs::create_symlink("new.pbm", d.path("link.pbm")); },
                    "{q} convert {d}/in.img {d}/link.pbm", 0, "",
                    [](const auto& d, const Bytes& p) {
                        EXPECT_TRUE(fs::is_symlink(d.path("link.pbm")));
                        // The target did not exist before: it has to be created under its own
                        // name, through the link.
                        EXPECT_EQ(tooltest::readFile(d.path("new.pbm")), p);
                    }},
        Destination{"a_fifo", [](const auto& d) { ASSERT_EQ(::mkfifo(d.path("fifo").c_str(), 0600), 0); },
                    "cat {d}/fifo >{d}/got & {q} convert {d}/in.img {d}/fifo -f pbm; s=$?; wait; exit $s", 0,
                    "",
                    [](const auto& d, const Bytes& p) {
                        EXPECT_TRUE(S_ISFIFO(statOf(d.path("fifo")).st_mode));
                        // Opening a FIFO for writing blocks until someone reads, so the command
                        // starts cat in the background first. It keeps qfimg's status in s, and
                        // the wait lets cat finish before got is read here.
                        EXPECT_EQ(tooltest::readFile(d.path("got")), p);
                    }},
        Destination{
            "a_fifo_is_not_opened_for_a_refused_input",
            [](const auto& d) {
                // Nobody reads this FIFO. If qfimg opened it before refusing the input it would
                // hang, and timeout would end it with status 124 instead of the expected 1.
                ASSERT_EQ(::mkfifo(d.path("fifo").c_str(), 0600), 0);
                tooltest::writeFile(d.path("text.img"), Bytes(64, 'x'));
            },
            "timeout 10 {q} convert {d}/text.img {d}/fifo -f pbm", 1, "text.img: not a GEM IMG file",
            [](const auto& d, const Bytes&) { EXPECT_TRUE(S_ISFIFO(statOf(d.path("fifo")).st_mode)); }},
        Destination{
            "a_character_device",
            [](const auto& d) {
                // Device 1, 3 is the null device on Linux. What is written to it is gone, so the
                // check can only ask whether the node is still a character device.
                ASSERT_EQ(::mknod(d.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
            },
            "{q} convert {d}/in.img {d}/null -f pbm", 0, "",
            [](const auto& d, const Bytes&) { EXPECT_TRUE(S_ISCHR(statOf(d.path("null")).st_mode)); }},
        Destination{"a_descriptor_by_name_appends_as_the_shell_opened_it",
                    [](const auto& d) { writeOld(d, "got"); },
                    "{q} convert {d}/in.img /dev/fd/1 -f pbm >>{d}/got", 0, "",
                    [](const auto& d, const Bytes& p) {
                        // The old bytes must come first: the shell opened got for appending, and
                        // writing to /dev/fd/1 must neither truncate nor replace it.
                        Bytes expected = kOld;
                        expected.insert(expected.end(), p.begin(), p.end());
                        EXPECT_EQ(tooltest::readFile(d.path("got")), expected);
                    }},
        Destination{"standard_output", nullptr, "{q} convert {d}/in.img - -f pbm >{d}/got", 0, "",
                    [](const auto& d, const Bytes& p) { EXPECT_EQ(tooltest::readFile(d.path("got")), p); }},
        Destination{"an_existing_file_keeps_its_mode",
                    [](const auto& d) {
                        writeOld(d, "out.pbm");
                        // Mode 0600, narrower than what a new file usually gets, so a file created
                        // afresh in its place would normally show.
                        fs::permissions(d.path("out.pbm"), fs::perms::owner_read | fs::perms::owner_write);
                    },
                    "{q} convert {d}/in.img {d}/out.pbm", 0, "",
                    [](const auto& d, const Bytes& p) {
                        // The mask drops the file type and keeps the permission, set-id and sticky
                        // bits.
                        EXPECT_EQ(statOf(d.path("out.pbm")).st_mode & 07777, 0600u);
                        EXPECT_EQ(tooltest::readFile(d.path("out.pbm")), p);
                    }},
        Destination{"an_existing_file_keeps_its_hard_links",
                    [](const auto& d) {
                        writeOld(d, "out.pbm");
                        fs::create_hard_link(d.path("out.pbm"), d.path("other.pbm"));
                    },
                    "{q} convert {d}/in.img {d}/out.pbm", 0, "",
                    [](const auto& d, const Bytes& p) {
                        // Both names must still lead to the same file. Had a new file been renamed
                        // over out.pbm, the link count would be 1 and other.pbm would still hold
                        // the old bytes.
                        EXPECT_EQ(statOf(d.path("out.pbm")).st_nlink, 2u);
                        EXPECT_EQ(tooltest::readFile(d.path("other.pbm")), p);
                    }},
        // As root the folder's mode stops no one: the conversion runs as nobody.
        Destination{
            "a_writable_file_in_a_read_only_folder",
            [](const auto& d) {
                fs::create_directory(d.path("ro"));
                writeOld(d, "ro/out.pbm");
                // Taking the three execute bits from 0777 leaves 0666, so any user may write the
                // file.
                fs::permissions(d.path("ro/out.pbm"), fs::perms::all & ~fs::perms::owner_exec &
                                                          ~fs::perms::group_exec & ~fs::perms::others_exec);
                // Mode 0555 lets anyone enter and list the folder but not create a file in it, so
                // no temporary file can be put beside the output. This comes after out.pbm is
                // written, as an ordinary user could not create it any more.
                fs::permissions(d.path("ro"), fs::perms::owner_read | fs::perms::owner_exec |
                                                  fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
                // Added to the bits the scratch directory already has, so that the user nobody can
                // get through it to in.img and ro.
                fs::permissions(d.dir(), fs::perms::others_read | fs::perms::others_exec,
                                fs::perm_options::add);
            },
            // nobody may not reach the build tree: it runs a copy of
            // qfimg with the module and its libraries beside it.
            "q={q}; if [ $(id -u) = 0 ]; then as='setpriv --reuid=65534 --regid=65534 --clear-groups'; "
            "mkdir {d}/bin && cp \"$q\" \"$(dirname \"$q\")\"/lib*.so {d}/bin/ && chmod -R a+rX {d}/bin "
            "&& q={d}/bin/qfimg; fi; "
            "$as \"$q\" convert {d}/in.img {d}/ro/out.pbm",
            0, "",
            [](const auto& d, const Bytes& p) {
                EXPECT_EQ(tooltest::readFile(d.path("ro/out.pbm")), p);
                // The folder is listed on its own, to see that out.pbm is all it holds.
                EXPECT_EQ(d.list("ro"), (std::vector<std::string>{"out.pbm"}));
            }},
        Destination{
            "no_clobber_skips_an_existing_file_and_writes_a_missing_one",
            [](const auto& d) { writeOld(d, "old.pbm"); },
            "{q} convert -n {d}/in.img {d}/old.pbm && {q} convert --no-clobber {d}/in.img {d}/new.pbm", 0, "",
            [](const auto& d, const Bytes& p) {
                // A skipped file counts as success: the && in the command starts the second
                // conversion only if the first one ended with status 0.
                EXPECT_EQ(tooltest::readFile(d.path("old.pbm")), kOld);
                EXPECT_EQ(tooltest::readFile(d.path("new.pbm")), p);
            }}),
    [](const ::testing::TestParamInfo<Destination>& p) { return std::string(p.param.name); });

// A conversion ended by a signal, caught or not, leaves neither the output
// nor a temporary file. 32767 x 4096 8-bit pixels of noise take long enough
// (seconds): rows of 32767 bytes are too far apart for the PNG compressor to
// match one with the next, and each scan line, replicated 255 times, fills
// them from half a megabyte.
Bytes bigNoise() {
    const qf::format::ImgHeader h{.planes = 8, .width = 32767, .height = 4096};
    // The header has to be in the buffer before the coder adds its lines behind it.
    Bytes file = qf::format::headerBytes(h);
    qf::format::LineCoder coder(file);
    std::uint32_t seed = 1;
    Bytes row(qf::format::planeRowBytes(h.width));
    // 4096 rows take 17 groups: sixteen cover 4080 rows, and of the last one only 16 rows lie
    // within the height.
    for (unsigned rows = 0; rows < h.height; rows += 255) {
        // The count is given once for each group, ahead of the eight plane rows it applies to.
        coder.replicate(255);
        for (unsigned plane = 0; plane < 8; ++plane) {
            // A linear congruential generator modulo 2^32. The top byte is taken because the low
            // bits of such a generator repeat after short periods, which would make the noise
            // easier to compress.
            for (std::uint8_t& b : row)
                b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
            coder.row(row, 0);
        }
    }
    return file;
}

// The parameter is the number of the signal to send.
class Killed : public ::testing::TestWithParam<int> {};

TEST_P(Killed, LeavesNothingBehind) {
    tooltest::ScratchDir dir;
    tooltest::writeFile(dir.path("big.img"), bigNoise());
    // The conversion runs in the background so that the shell can signal it by its pid half a
    // second later. The status from wait is echoed, so it arrives in r.out and not as the script's
    // own exit code.
    const std::string script = tooltest::quote(QF_QFIMG_PATH) + " convert --max-pixels 0 -q " +
                               tooltest::quote(dir.path("big.img")) + " " +
                               tooltest::quote(dir.path("out.png")) + " & pid=$!; sleep 0.5; kill -" +
                               std::to_string(GetParam()) + " $pid; wait $pid; echo $?";
    const auto r = tooltest::shell(script);
    // On a fast machine the conversion may be over before the signal. Its output is then rightly
    // there, so the check below would not apply.
    if (r.out == "0\n") GTEST_SKIP() << "the conversion ended before it could be stopped";
    // A shell reports a process ended by signal N as 128 + N: 143 for SIGTERM, 137 for SIGKILL.
    EXPECT_EQ(r.out, std::to_string(128 + GetParam()) + "\n");
    // SIGKILL cannot be caught, so no clean-up code can run for it. The directory must hold just
    // the input because of how the output is written, not because something was removed
    // afterwards.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"big.img"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Killed, ::testing::Values(SIGTERM, SIGKILL), [](const auto& p) {
    return std::string(p.param == SIGTERM ? "SIGTERM" : "SIGKILL");
});

}  // namespace
