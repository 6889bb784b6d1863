// SPDX-License-Identifier: MIT
// VwStreamSection: the section, the image header and the palettes, as the
// host's routines receive them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "support/agreed_facts.h"
#include "support/corpus_file.h"
#include "support/img_file.h"

using namespace qftest;

namespace {

using Kind = RoutineCall::Kind;

// The parts of a RoutineCall that these tests compare: the kind, up to three numbers and the
// address handed over. The defaulted equality lets a whole sequence be checked in one expectation,
// order and length included.
struct Call {
    Kind kind;
    std::int32_t a = 0, b = 0, c = 0;
    const void* address = nullptr;
    bool operator==(const Call&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup, so a failed sequence comparison
// prints readable calls rather than raw bytes.
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{kind " << c.kind << ", " << c.a << ", " << c.b << ", " << c.c << ", " << c.address << "}";
}

std::vector<Call> callsOf(const RoutineLog& log) {
    std::vector<Call> out;
    for (const RoutineCall& r : log.calls) out.push_back({r.kind, r.a, r.b, r.c, r.address});
    return out;
}

using Colour = std::array<std::int32_t, 3>;  // as the colour routine receives it
using Palette = std::vector<Colour>;

// Keeps the order of the entries, since the expected calls are compared by position.
Palette coloursOf(const std::array<Rgb, 16>& entries) {
    Palette out;
    for (const Rgb& e : entries) out.push_back({e[0], e[1], e[2]});
    return out;
}

const Palette kFixedColours = coloursOf(kFixedPalette);
const Palette kPlanarColours = coloursOf(kPlanarPalette);

// The whole sequence for a stream: section, header, then the palette if any.
std::vector<Call> expectedCalls(const ImgProc* proc, const Palette& palette,
                                const void* colourAddress = nullptr) {
    // The header is expected by address: the host must be handed the record's own header, not a
    // copy. The routines that edit the header during the call depend on this too.
    std::vector<Call> out = {{Kind::Section, SectionKindBitmap, 0, 0},
                             {Kind::ImageHeader, 0, 0, 0, &proc->header}};
    // Without a palette the open and close calls are absent as well, which leaves two calls. With
    // 16 colours there are 2 + 1 + 16 + 1 = 20.
    if (palette.empty()) return out;
    out.push_back({Kind::PaletteOpen});
    for (const Colour& e : palette) out.push_back({Kind::PaletteColor, e[0], e[1], e[2], colourAddress});
    out.push_back({Kind::PaletteClose});
    return out;
}

}  // namespace

// Runs each format through the section call twice and requires identical sequences, so the call
// may neither use anything up nor leave a trace in the record.
TEST(SectionStart, SendsSectionHeaderAndTheFormatsPalette) {
    struct Case {
        std::string name;
        std::uint32_t format;
        const Palette* palette;
    };
    // The cases hold pointers to palettes, so this empty one must outlive them.
    const Palette none;
    const Case cases[] = {
        {"bilevel", FormatBilevel, &none},
        {"rgb24", FormatRgb24, &none},
        {"indexed8", FormatIndexed8, &kFixedColours},
        {"planar4", FormatPlanar4, &kPlanarColours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(imgFile(openedAs(c.format)));
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(s.proc->header.hdrFormat, c.format);
        // Taken after open and before the first section call; the comparison below therefore
        // covers both calls.
        const RecordBytes before = bytesOf(s.proc);
        const std::vector<Call> expected = expectedCalls(s.proc, *c.palette);

        EXPECT_EQ(s.section(), 0);
        EXPECT_EQ(s.log->calls.size(), c.palette->empty() ? 2u : 20u);
        EXPECT_EQ(callsOf(*s.log), expected);

        // A second call makes the same calls again.
        s.log->clear();
        EXPECT_EQ(s.section(), 0);
        EXPECT_EQ(callsOf(*s.log), expected);

        EXPECT_TRUE(s.log->userValuesIntact);
        EXPECT_TRUE(bytesOf(s.proc) == before) << "the record changed";
        // Both log entries stem from open, so neither section call added one.
        EXPECT_EQ(s.file.log.size(), 2u) << "section read the file";
    }
}

TEST(SectionStart, FixedPaletteIsTheExportedOne) {
    // The exported table is flat, three bytes to an entry: channel c of entry p stands at 3 * p +
    // c, so the last one, entry 15 channel 2, is byte 47.
    const std::uint8_t* init = api().imgInit;
    for (std::size_t p = 0; p < 16; ++p)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(init[3 * p + c], kFixedColours[p][c]) << "entry " << p << " channel " << c;
}

namespace {

// Host routines that change the record's routines or user values in the
// middle of the sequence. user1 is the stream's RoutineLog.
RoutineLog& logOf(void* user1) { return *static_cast<RoutineLog*>(user1); }

// Only the address matters, the value is never read. The stream's own log records colour calls
// with a null address, which keeps the two apart.
const int kReplacementColour = 0;  // its address marks calls of the replacement

void replacementColour(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void*) {
    logOf(u1).calls.push_back({Kind::PaletteColor, r, g, b, &kReplacementColour, {}, 0});
}

// Takes the place of the log's own palette-open routine, so it must record the call itself or the
// sequence would come up one short. It then swaps the colour routine before the first colour is
// sent.
void openAndReplaceColour(void* u1, void*) {
    RoutineLog& log = logOf(u1);
    log.calls.push_back({Kind::PaletteOpen, 0, 0, 0, nullptr, {}, 0});
    api().setSoRtn(RtnIdPaletteColor, reinterpret_cast<SoRtn>(&replacementColour), log.proc);
}

// Must be set before the section call that runs openAndSwitchUser, and cleared before the log it
// points to goes out of scope.
RoutineLog* nextLog = nullptr;  // where openAndSwitchUser sends the following calls

// Records the open in the old log first, then changes user1 alone; u2 is passed on as received.
// log.proc is the stream's record, because the log passed in is still the stream's.
void openAndSwitchUser(void* u1, void* u2) {
    RoutineLog& log = logOf(u1);
    log.calls.push_back({Kind::PaletteOpen, 0, 0, 0, nullptr, {}, 0});
    api().setUser(nextLog, u2, log.proc);
}

// Casting the const away is well defined because the header lies in the record, which is not
// const. The write changes the format while the section call is still running.
void headerMakingIndexed(const BitmapHeader* header, void* u1, void*) {
    logOf(u1).calls.push_back({Kind::ImageHeader, 0, 0, 0, header, {}, 0});
    const_cast<BitmapHeader*>(header)->hdrFormat = FormatIndexed8;
}

void headerMakingBilevel(const BitmapHeader* header, void* u1, void*) {
    logOf(u1).calls.push_back({Kind::ImageHeader, 0, 0, 0, header, {}, 0});
    const_cast<BitmapHeader*>(header)->hdrFormat = FormatBilevel;
}

}  // namespace

// Had the slots been read once at the start, the 16 colours would arrive with a null address
// instead of the marker. The close call still goes to the log's own routine.
TEST(SectionStart, EachSlotIsReadAfreshForEveryCall) {
    Stream s(imgFile(openedAs(FormatPlanar4)));
    ASSERT_EQ(s.open(), 0);
    api().setSoRtn(RtnIdPaletteOpen, reinterpret_cast<SoRtn>(&openAndReplaceColour), s.proc);

    EXPECT_EQ(s.section(), 0);
    EXPECT_EQ(callsOf(*s.log), expectedCalls(s.proc, kPlanarColours, &kReplacementColour));
}

TEST(SectionStart, UserValuesAreReadAfreshForEveryCall) {
    Stream s(imgFile(openedAs(FormatIndexed8)));
    ASSERT_EQ(s.open(), 0);
    // Kept so that the record can be given back its own user values before the second log is
    // destroyed.
    void* const user1 = s.proc->user1;
    void* const user2 = s.proc->user2;
    ImgProc* scratch = api().allocProc();
    ASSERT_NE(scratch, nullptr);
    {
        RoutineLog second(scratch);  // its own routines go into the scratch record
        nextLog = &second;
        api().setSoRtn(RtnIdPaletteOpen, reinterpret_cast<SoRtn>(&openAndSwitchUser), s.proc);

        EXPECT_EQ(s.section(), 0);
        std::vector<Call> all = expectedCalls(s.proc, kFixedColours);
        // The first three calls are section, header and palette open. The switch happens inside
        // the open, so the 16 colours and the close, 17 calls, belong to the second log.
        const std::vector<Call> first(all.begin(), all.begin() + 3);
        const std::vector<Call> rest(all.begin() + 3, all.end());
        EXPECT_EQ(callsOf(*s.log), first);
        EXPECT_EQ(callsOf(second), rest);
        EXPECT_TRUE(s.log->userValuesIntact);
        EXPECT_TRUE(second.userValuesIntact);
        nextLog = nullptr;
        // The stream outlives this block, so its record must not keep pointing at the second log.
        api().setUser(user1, user2, s.proc);
    }
    // Freed only after the block, when the log built on this record is gone.
    api().freeProc(scratch);
}

// The format is read from the header after the header routine returns.
TEST(SectionStart, FormatIsReadAfterTheHeaderRoutine) {
    struct Case {
        std::string name;
        std::uint32_t openedAs;
        void (*headerRoutine)(const BitmapHeader*, void*, void*);
        const Palette* palette;
    };
    const Palette none;
    const Case cases[] = {
        {"bilevel made indexed8", FormatBilevel, &headerMakingIndexed, &kFixedColours},
        {"planar4 made bilevel", FormatPlanar4, &headerMakingBilevel, &none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(imgFile(openedAs(c.openedAs)));
        ASSERT_EQ(s.open(), 0);
        api().setSoRtn(RtnIdImageHeader, reinterpret_cast<SoRtn>(c.headerRoutine), s.proc);
        EXPECT_EQ(s.section(), 0);
        EXPECT_EQ(callsOf(*s.log), expectedCalls(s.proc, *c.palette));
    }
}

namespace {

// Pixels of one plane value each: pixel x of a 16-pixel line has the plane
// value x, every plane row a literal run; planes past the fourth are clear.
Bytes everyPlaneValue(std::uint16_t planes) {
    TestHeader h;
    h.planes = planes;
    h.width = 16;
    Bytes data;
    for (unsigned k = 0; k < planes; ++k) {
        std::uint8_t row[2] = {};
        // Bit k of x decides pixel x in plane k, leftmost pixel in the top bit. Plane 0 becomes
        // 0x55 0x55, plane 1 0x33 0x33, plane 2 0x0F 0x0F and plane 3 0x00 0xFF. From plane 4 on
        // the rows stay zero, as x is below 16.
        for (unsigned x = 0; x < 16; ++x)
            if ((x >> k) & 1u) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | 0x80u >> (x % 8));
        data.insert(data.end(), {0x80, 0x02, row[0], row[1]});
    }
    return imgFile(h, data);
}

struct PaletteCase {
    std::string name;
    std::uint16_t planes;  // 0: the corpus file `corpusFile`
    std::string corpusFile;
    std::size_t darkGreyPixels;  // pixels shown (128, 128, 128)
};

class PlanarPaletteColours : public ::testing::TestWithParam<PaletteCase> {};

// The computed palette as the host receives it, and what it gives the
// delivered pixels: every entry its own colour, so black is value 0 alone
// and the plane value 8 (entry 7) keeps its dark grey.
TEST_P(PlanarPaletteColours, GiveEveryPixelValueItsOwnColour) {
    const PaletteCase& c = GetParam();
    Bytes file;
    if (c.planes != 0) {
        file = everyPlaneValue(c.planes);
    } else {
        const std::filesystem::path path = corpusDir() / c.corpusFile;
        const std::optional<Bytes> bytes = readFileBytes(path);
        // A missing corpus file skips the case instead of failing it; the generated pictures need
        // no file.
        if (!bytes) GTEST_SKIP() << "no " << path;
        file = *bytes;
    }
    Stream s(file);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.proc->header.hdrFormat, FormatPlanar4);
    EXPECT_EQ(s.section(), 0);
    EXPECT_EQ(callsOf(*s.log), expectedCalls(s.proc, kPlanarColours));
    Palette received;
    for (const RoutineCall& r : s.log->calls)
        if (r.kind == Kind::PaletteColor) received.push_back({r.a, r.b, r.c});
    ASSERT_EQ(received.size(), 16u);
    // A set drops duplicates, so 16 members mean that no colour occurs twice.
    EXPECT_EQ(std::set<Colour>(received.begin(), received.end()).size(), 16u) << "two entries share a colour";

    s.log->clear();
    s.readAll();
    const std::vector<Bytes> lines = s.log->lines();
    ASSERT_EQ(lines.size(), s.proc->header.hdrHeight);
    const Colour darkGrey = {128, 128, 128}, black = {0, 0, 0};
    std::size_t darkGreyPixels = 0, blackPixels = 0, valueZeroPixels = 0;
    for (const Bytes& line : lines) {
        for (std::size_t x = 0; x < s.proc->header.hdrWidth; ++x) {
            // Two pixels share a byte, the even one in the high half: a byte 0x7F gives value 7,
            // then 15. The value indexes the colours in the order the host received them.
            const unsigned value = x % 2 == 0 ? line[x / 2] >> 4 : line[x / 2] & 0x0Fu;
            darkGreyPixels += received[value] == darkGrey ? 1 : 0;
            blackPixels += received[value] == black ? 1 : 0;
            valueZeroPixels += value == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(darkGreyPixels, c.darkGreyPixels);
    // If another entry were black too, its pixels would raise the first count above the second.
    EXPECT_EQ(blackPixels, valueZeroPixels);
}

// In the generated pictures the 16 pixels of a line have 16 different values, so exactly one is
// dark grey, however many planes the file has.
INSTANTIATE_TEST_SUITE_P(Pictures, PlanarPaletteColours,
                         ::testing::Values(PaletteCase{"EveryValueFourPlanes", 4, "", 1},
                                           PaletteCase{"EveryValueEightPlanes", 8, "", 1},
                                           PaletteCase{"EveryValueSixteenPlanes", 16, "", 1},
                                           PaletteCase{"CorpusCondo", 0, "condo.img", 2364},
                                           PaletteCase{"CorpusPc1512", 0, "pc1512.img", 1793}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
