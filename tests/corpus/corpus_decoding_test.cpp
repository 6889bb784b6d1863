// SPDX-License-Identifier: MIT
// Real GEM IMG files against reference decodes made by other decoders.
//
// 1 plane: every delivered line, complemented back, is the PBM row (pad bits
// of the last byte masked). 4 planes: every delivered pixel value is 15 - f,
// f being the plane value that the reference colour names. 3 planes: the
// reference (PGM) holds f itself, and the missing fourth plane is a clear
// file bit, so again every delivered value is 15 - f.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/corpus_file.h"
#include "support/host_memory.h"
#include "support/img_file.h"
#include "support/pnm.h"

using namespace qftest;

namespace {

const std::filesystem::path& kCorpus = corpusDir();

// The reference decoder's fixed palette at maxval 3, by plane value.
int planeValueOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Built on the first call and kept for the later ones, since the lookup is made for every
    // pixel.
    static const std::map<int, int> byColour = [] {
        const int colours[16][3] = {{3, 3, 3}, {3, 0, 0}, {0, 3, 0}, {3, 3, 0}, {0, 0, 3}, {3, 0, 3},
                                    {0, 3, 3}, {2, 2, 2}, {1, 1, 1}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0},
                                    {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {0, 0, 0}};
        std::map<int, int> m;
        // With components of 0 to 3 the key gives each two bits of its own, so no two colours
        // collide: {3, 0, 3} becomes 48 + 0 + 3 = 51 and maps to plane value 5.
        for (int f = 0; f < 16; ++f) m[colours[f][0] * 16 + colours[f][1] * 4 + colours[f][2]] = f;
        return m;
    }();
    const auto it = byColour.find(r * 16 + g * 4 + b);
    // -1 marks a colour outside the palette. Components above 3 could share a key with another
    // colour, so the caller checks the reference's maxval first.
    return it == byColour.end() ? -1 : it->second;
}

struct Decoded {
    std::uint32_t format = 0;
    std::uint32_t width = 0, height = 0;
    std::uint16_t lineBytes = 0;
    std::vector<Bytes> lines;
    std::vector<std::int32_t> signals;
    std::size_t calls = 0;
    std::uint32_t endPos = 0;  // stream position after the last line
    std::size_t fileSize = 0;
    bool userValuesIntact = false;
};

// Opens, starts the section and reads the whole image; nothing may be
// allocated or released while reading.
std::optional<Decoded> decode(const Bytes& file) {
    Stream s(file);
    // No failure is recorded here; decodeFile() adds it, with the file's name.
    if (s.open() != 0) return std::nullopt;
    s.section();
    // Drops what opening and starting the section have logged, so that lines and signals hold the
    // reading alone.
    s.log->clear();
    // Counted after open() and section(), which may therefore allocate; the limit holds for the
    // reading that follows.
    const MemoryCounts before = hostmem::counts();
    Decoded d;
    d.calls = s.readAll(100000);
    // savePos is brought up to date by this call, so it has to come before the field is read.
    api().streamTell(s.file.handle(), s.proc);
    d.endPos = s.proc->save.savePos;
    d.fileSize = file.size();
    const MemoryCounts after = hostmem::counts();
    EXPECT_EQ(after.sizes.size(), before.sizes.size()) << "allocation while reading";
    EXPECT_EQ(after.frees, before.frees);
    d.format = s.proc->header.hdrFormat;
    d.width = s.proc->header.hdrWidth;
    d.height = s.proc->header.hdrHeight;
    d.lineBytes = s.proc->lineBytes;
    d.lines = s.log->lines();
    d.signals = s.log->signals();
    d.userValuesIntact = s.log->userValuesIntact;
    return d;
}

class CorpusFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a machine without the corpus
        // reports skipped tests and no failures.
        if (!std::filesystem::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
    }

    // The file's bytes, or a test failure.
    static std::optional<Bytes> fileOrFail(const std::string& name) {
        auto file = readFileBytes(kCorpus / name);
        if (!file) ADD_FAILURE() << "cannot read " << name;
        return file;
    }

    // The file's decode, or a test failure.
    std::optional<Decoded> decodeFile(const std::string& name) {
        const auto file = fileOrFail(name);
        if (!file) return std::nullopt;
        auto d = decode(*file);
        if (!d) ADD_FAILURE() << name << " does not open";
        return d;
    }

    std::optional<Pnm> reference(const std::string& name) {
        const auto file = fileOrFail(name);
        if (!file) return std::nullopt;
        Pnm p = parsePnm(*file);
        if (!p.ok) {
            ADD_FAILURE() << name << " is not a binary PBM, PGM or PPM";
            return std::nullopt;
        }
        return p;
    }

    // `stem`.img's decode and the reference decode beside it (`stem` and
    // `refSuffix`); a test failure for each that cannot be had.
    struct WithReference {
        std::optional<Decoded> d;
        std::optional<Pnm> ref;
    };
    WithReference decodeWithReference(const std::string& stem, const std::string& refSuffix) {
        return {decodeFile(stem + ".img"), reference(stem + refSuffix)};
    }

    // The decode opened as `format` with lines of `lineBytes`, and holds the
    // reference's whole image, read in one call to the file's last byte.
    static void expectWholeImage(const Decoded& d, const Pnm& ref, std::uint32_t format,
                                 std::size_t lineBytes) {
        ASSERT_EQ(d.format, format);
        ASSERT_EQ(d.lineBytes, lineBytes);
        EXPECT_EQ(d.width, ref.width);
        ASSERT_EQ(d.height, ref.height);
        ASSERT_EQ(d.lines.size(), ref.height);
        ASSERT_FALSE(d.signals.empty());
        EXPECT_EQ(d.signals.back(), SignalImageDone);
        EXPECT_EQ(d.signals.size(), d.lines.size());
        EXPECT_EQ(d.calls, 1u);
        // The last line's coding ends exactly at the end of the file.
        EXPECT_EQ(d.endPos, d.fileSize);
        EXPECT_TRUE(d.userValuesIntact);
    }

    // The 4-bit value of pixel `x` on line `y`.
    static int nibble(const Decoded& d, std::size_t y, std::size_t x) {
        const std::uint8_t byte = d.lines[y][x / 2];
        return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
    }
};

// The parameter is the file's stem. The corpus check in SetUp is inherited, so it applies to each
// file separately.
class OnePlaneCorpus : public CorpusFile, public ::testing::WithParamInterface<const char*> {};

TEST_P(OnePlaneCorpus, DecodesToTheReferenceBitmap) {
    const auto [d, ref] = decodeWithReference(GetParam(), ".ref.pbm");
    ASSERT_TRUE(d && ref);
    const std::size_t rowBytes = (ref->width + 7) / 8;
    ASSERT_NO_FATAL_FAILURE(expectWholeImage(*d, *ref, FormatBilevel, rowBytes));
    const auto lastMask =
        static_cast<std::uint8_t>(ref->width % 8 == 0 ? 0xFF : 0xFF << (8 - ref->width % 8));
    for (std::size_t y = 0; y < d->lines.size(); ++y) {
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const std::uint8_t mask = i + 1 == rowBytes ? lastMask : 0xFF;
            const auto got = static_cast<std::uint8_t>(~d->lines[y][i] & mask);
            const auto want = static_cast<std::uint8_t>(ref->data[y * rowBytes + i] & mask);
            ASSERT_EQ(got, want) << "row " << y << ", byte " << i;
        }
    }
}

// The stem also becomes the test's name, where GoogleTest takes only letters, digits and
// underscores; a file with another character in its stem needs a different name function.
INSTANTIATE_TEST_SUITE_P(Files, OnePlaneCorpus,
                         ::testing::Values("tiger", "dancer", "duck", "owl", "prsunlim", "memo", "ttt",
                                           "shorthi", "grafprog"),
                         [](const auto& p) { return std::string(p.param); });

class FourPlaneCorpus : public CorpusFile, public ::testing::WithParamInterface<const char*> {};

TEST_P(FourPlaneCorpus, DecodesToTheReferencePixels) {
    const auto [d, ref] = decodeWithReference(GetParam(), ".ref.ppm");
    ASSERT_TRUE(d && ref);
    ASSERT_EQ(ref->maxval, 3u);
    ASSERT_NO_FATAL_FAILURE(expectWholeImage(*d, *ref, FormatPlanar4, (ref->width + 1) / 2));
    for (std::size_t y = 0; y < d->lines.size(); ++y) {
        for (std::size_t x = 0; x < ref->width; ++x) {
            const std::uint8_t* rgb = &ref->data[3 * (y * ref->width + x)];
            const int f = planeValueOf(rgb[0], rgb[1], rgb[2]);
            ASSERT_GE(f, 0) << "colour outside the palette at row " << y << ", pixel " << x;
            ASSERT_EQ(nibble(*d, y, x), 15 - f) << "row " << y << ", pixel " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FourPlaneCorpus, ::testing::Values("condo", "pc1512"),
                         [](const auto& p) { return std::string(p.param); });

// Three planes a scan line, read as such: the pixels of the reference.
TEST_F(CorpusFile, ThreePlaneFileDecodesToTheReferencePixels) {
    const auto [d, ref] = decodeWithReference("house3", ".ref.pgm");
    ASSERT_TRUE(d && ref);
    ASSERT_EQ(ref->magic, "P5");
    ASSERT_EQ(ref->maxval, 15u);
    ASSERT_EQ(d->width, 480u);
    ASSERT_NO_FATAL_FAILURE(expectWholeImage(*d, *ref, FormatPlanar4, (ref->width + 1) / 2));
    for (std::size_t y = 0; y < d->lines.size(); ++y) {
        for (std::size_t x = 0; x < ref->width; ++x) {
            const int f = ref->data[y * ref->width + x];
            ASSERT_LT(f, 8) << "row " << y << ", pixel " << x;
            ASSERT_EQ(nibble(*d, y, x), 15 - f) << "row " << y << ", pixel " << x;
        }
    }
}

}  // namespace
