// SPDX-License-Identifier: MIT
// How opening and reading end: refusals with their reasons, the pixel
// limit, a missing module, files that end early (rows from the end on
// written as the white background, or not at all when strict), a callback
// that stops, and the resolution and palette given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <span>
#include <string>

#include "reader_support.h"

namespace readertest {
namespace {

Bytes eightPlanes(std::uint16_t w, std::uint16_t h) {
    return qf::format::encodePlanar(w, h, 8, planeValues(w, h, 8, 1), {},
                                    {qf::format::Replication::Off, false});
}

TEST(Open, RefusesWithTheReasonAndItsKind) {
    const Bytes hugeFile = qf::format::headerBytes({.width = 20000, .height = 20000});
    const Bytes six = qf::format::encodePlanar(16, 2, 6, Bytes(32, 9));
    const struct {
        const char* name;
        Bytes file;
        reader::Options options;
        reader::Failure::Kind kind;
        const char* message;
    } cases[] = {
        {"text", Bytes(40, 'x'), {}, reader::Failure::NotGem, "header length 30840 words"},
        {"six_planes_without_a_palette", six, {}, reader::Failure::ShownInPart, "6 planes: the module shows"},
        {"too_many_pixels", hugeFile, {}, reader::Failure::TooLarge, "20000 x 20000 = 400000000 pixels"},
    };
    for (const auto& c : cases) {
        const Read r = readPicture(c.file, c.options);
        EXPECT_FALSE(r.picture) << c.name;
        EXPECT_EQ(r.failure.kind, c.kind) << c.name;
        EXPECT_NE(r.failure.message.find(c.message), std::string::npos)
            << c.name << ": " << r.failure.message;
    }
    // Allowed, the module's view of six planes comes with what it leaves out.
    reader::Options partial;
    partial.allowPartial = true;
    const Read r = readPicture(six, partial);
    ASSERT_TRUE(r.picture) << r.failure.message;
    EXPECT_EQ(r.picture->info().decoder, reader::Decoder::Module);
    ASSERT_EQ(r.picture->info().partial.size(), 1u);
    EXPECT_EQ(r.result.outcome, reader::ReadResult::Complete);
}

// Bytes in memory of 4 GiB or more are refused for their size before a
// byte of them is read, as files are: a sparse file mapped read-only (all
// of it a hole, so no page of it is in memory until it is read), around
// the limit. One byte below it, the header is read (and its zeros are not GEM).
TEST(Open, BytesInMemoryOf4GiBOrMoreAreRefusedUnread) {
    const std::uint64_t limit = reader::kMaxFileSize;
    const struct {
        std::uint64_t size;
        reader::Failure::Kind kind;
        std::string message;
        bool read;
    } cases[] = {
        {limit - 1, reader::Failure::NotGem, "header length 0 words", true},
        {limit, reader::Failure::CannotRead,
         "mapped: 4294967296 bytes: a file of 4 GiB (4294967296 bytes) or more cannot be read", false},
        {limit + 1, reader::Failure::CannotRead, "mapped: 4294967297 bytes: a file of 4 GiB", false},
    };
    const long page = sysconf(_SC_PAGESIZE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = testing::TempDir() + "/mapped-" + std::to_string(getpid()) + ".img";
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        unlink(path.c_str());
        struct stat st {};
        if (ftruncate(fd, static_cast<off_t>(c.size)) != 0 || fstat(fd, &st) != 0 || st.st_blocks > 64) {
            close(fd);
            GTEST_SKIP() << "the temporary folder holds no sparse file of " << c.size << " bytes";
        }
        void* map = mmap(nullptr, c.size, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        if (map == MAP_FAILED) GTEST_SKIP() << "cannot map " << c.size << " bytes";
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(map), c.size);
        reader::Failure why;
        EXPECT_FALSE(reader::Picture::open("mapped", bytes, module(), {}, why));
        EXPECT_EQ(why.kind, c.kind);
        EXPECT_NE(why.message.find(c.message), std::string::npos) << why.message;
        unsigned char resident = 0;
        ASSERT_EQ(mincore(map, static_cast<std::size_t>(page), &resident), 0);
        EXPECT_EQ((resident & 1u) != 0, c.read) << "the first page read";
        munmap(map, c.size);
    }
}

TEST(Open, WithoutAModuleOnlyTheReadersOwnPicturesOpen) {
    const Read own = readPicture(eightPlanes(24, 5), {}, nullptr);
    ASSERT_TRUE(own.picture) << own.failure.message;
    EXPECT_EQ(own.result.outcome, reader::ReadResult::Complete);
    const Read needs = readPicture(qf::format::sampleColourChart(), {}, nullptr);
    EXPECT_FALSE(needs.picture);
    EXPECT_EQ(needs.failure.kind, reader::Failure::ModuleFailed);
}

TEST(Open, ResolutionFromThePixelSizeAsTheModuleGivesIt) {
    for (const bool own : {false, true}) {
        qf::format::ImgHeader h;
        h.pixelWidthUm = 254;
        h.pixelHeightUm = 0;  // 300 dpi by the module's rule
        const Bytes file = qf::format::encodePlanar(16, 2, own ? 8 : 4, Bytes(32, 3), h);
        const Read r = readPicture(file);
        ASSERT_TRUE(r.picture);
        EXPECT_EQ(r.picture->info().decoder, own ? reader::Decoder::Reader : reader::Decoder::Module);
        EXPECT_EQ(r.picture->info().horzDpi, 100u) << own;
        EXPECT_EQ(r.picture->info().vertDpi, 300u) << own;
    }
}

// Pictures whose first rows code as the first rows of the whole picture
// (no replication records), so that the coded size of k rows is known.
struct Cut {
    const char* name;
    std::function<Bytes(std::uint16_t height)> make;
    std::uint16_t height;
    std::uint16_t firstMissing;  // the data is cut halfway into this row's coding
};

class EndsEarly : public ::testing::TestWithParam<Cut> {};

TEST_P(EndsEarly, RowsFromTheEndOnAreTheWhiteBackground) {
    const Cut& c = GetParam();
    const Bytes file = c.make(c.height);
    const Read whole = readPicture(file);
    ASSERT_TRUE(whole.picture);
    const std::size_t before = c.make(c.firstMissing).size(), after = c.make(c.firstMissing + 1).size();
    const std::size_t keep = before + (after - before) / 2;
    ASSERT_LT(before + 1, keep);
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
    const Read r = readPicture(cut);
    ASSERT_TRUE(r.picture) << r.failure.message;
    EXPECT_EQ(r.result.outcome, reader::ReadResult::EndedEarly);
    EXPECT_EQ(r.result.firstMissingRow, c.firstMissing);
    const std::uint32_t w = r.image.width, h = r.image.height;
    EXPECT_EQ(r.rows, h);
    const std::size_t split = std::size_t{c.firstMissing} * w * 3, rest = split + std::size_t{w} * 3;
    EXPECT_TRUE(std::equal(r.image.rgb.begin(), r.image.rgb.begin() + static_cast<std::ptrdiff_t>(split),
                           whole.image.rgb.begin()))
        << "the rows before the end are the file's";
    // What the file holds of the row it ends in is kept: a picture's
    // coloured pixels there show as in the whole file.
    EXPECT_TRUE(r.result.keptPart);
    std::size_t kept = 0;
    for (std::size_t i = split; i < rest; i += 3) {
        const auto at = [&](const Bytes& rgb) { return std::array{rgb[i], rgb[i + 1], rgb[i + 2]}; };
        if (at(whole.image.rgb) != std::array<std::uint8_t, 3>{255, 255, 255} &&
            at(r.image.rgb) == at(whole.image.rgb))
            ++kept;
    }
    EXPECT_GT(kept, 0u) << "nothing of the file's last row is shown";
    for (std::size_t i = rest; i < r.image.rgb.size(); ++i) ASSERT_EQ(r.image.rgb[i], 255) << "byte " << i;

    reader::Options strict;
    strict.strict = true;
    const Read s = readPicture(cut, strict);
    ASSERT_TRUE(s.picture);
    EXPECT_EQ(s.result.outcome, reader::ReadResult::EndedEarly);
    EXPECT_EQ(s.rows, c.firstMissing) << "strict: no rows past the end";
}

const qf::format::EncodeOptions kNoReplication{qf::format::Replication::Off, false};

Bytes planesOf(unsigned planes, std::uint16_t height) {
    return qf::format::encodePlanar(64, height, planes, planeValues(64, 30, planes, 2), {}, kNoReplication);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, EndsEarly,
    ::testing::Values(Cut{"reader_eight_planes", [](std::uint16_t h) { return planesOf(8, h); }, 30, 11},
                      Cut{"reader_true_colour",
                          [](std::uint16_t h) {
                              Bytes rgb(20 * 12 * 3);
                              for (std::size_t i = 0; i < rgb.size(); ++i)
                                  rgb[i] = static_cast<std::uint8_t>(i * 37 % 251);
                              return qf::format::encodeChunky(20, h, 24, rgb, {}, kNoReplication);
                          },
                          12, 5},
                      // The module's view: the module shows nothing of the line that needs
                      // a byte past the end; the reader decodes what the file holds of it.
                      Cut{"module_four_planes", [](std::uint16_t h) { return planesOf(4, h); }, 30, 7},
                      Cut{"module_bilevel",
                          [](std::uint16_t h) {
                              Bytes bits(8 * 40);
                              for (std::size_t i = 0; i < bits.size(); ++i)
                                  bits[i] = static_cast<std::uint8_t>(i * 37 % 251);
                              return qf::format::encodeBilevel(64, h, bits, {}, kNoReplication);
                          },
                          40, 13}),
    [](const ::testing::TestParamInfo<Cut>& p) { return std::string(p.param.name); });

TEST(Read, StopsWhenTheCallbackSaysSoAndOnlyOnce) {
    for (const Bytes& file : {eightPlanes(24, 10), qf::format::sampleChart()}) {
        reader::Failure why;
        auto picture = reader::Picture::open("x.img", file, module(), {}, why);
        ASSERT_TRUE(picture) << why.message;
        std::uint32_t rows = 0;
        const reader::ReadResult r =
            picture->read([&](std::uint32_t, const std::uint8_t*) { return ++rows < 3; });
        EXPECT_EQ(r.outcome, reader::ReadResult::Stopped);
        EXPECT_EQ(rows, 3u);
        EXPECT_EQ(picture->read([](std::uint32_t, const std::uint8_t*) { return true; }).outcome,
                  reader::ReadResult::Failed);
    }
}

}  // namespace
}  // namespace readertest
