// SPDX-License-Identifier: MIT
// VwStreamSection: the section, the image header and the palettes, as the
// host's routines receive them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "support/img_file.h"

using namespace qftest;

namespace {

using Kind = RoutineCall::Kind;

// Equality is defaulted, so two calls match only when the kind, all three values and the address
// agree. Comparing the address is what ties a header call to one particular record and a colour
// call to one particular routine.
struct Call {
    Kind kind;
    std::int32_t a = 0, b = 0, c = 0;
    const void* address = nullptr;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{kind " << c.kind << ", " << c.a << ", " << c.b << ", " << c.c << ", " << c.address << "}";
}

// Reduces each logged call to the fields these tests compare and keeps the order, so comparing two
// vectors checks the sequence as well as the contents.
std::vector<Call> callsOf(const RoutineLog& log) {
    std::vector<Call> out;
    for (const RoutineCall& r : log.calls) out.push_back({r.kind, r.a, r.b, r.c, r.address});
    return out;
}

using Rgb = std::array<std::int32_t, 3>;
using Palette = std::vector<Rgb>;

// clang-format off
const Palette kFixedPalette = {
    {0, 0, 0},      {0, 0, 170},    {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},    {170, 0, 170},  {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},   {85, 85, 255},  {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},  {255, 85, 255}, {255, 255, 85},  {255, 255, 255},
};

const Palette kPlanarPalette = {
    {0, 0, 0},       {0, 128, 128}, {128, 0, 128}, {0, 0, 128},
    {128, 128, 0},   {0, 128, 0},   {128, 0, 0},   {0, 0, 0},
    {192, 192, 192}, {0, 255, 255}, {255, 0, 255}, {0, 0, 255},
    {255, 255, 0},   {0, 255, 0},   {255, 0, 0},   {255, 255, 255},
};
// clang-format on

// The whole sequence for a stream: section, header, then the palette if any.
std::vector<Call> expectedCalls(const ImgProc* proc, const Palette& palette,
                                const void* colourAddress = nullptr) {
    // The expected header address points into the record itself, so a routine handed a copy of the
    // header would fail the comparison.
    std::vector<Call> out = {{Kind::Section, SectionKindBitmap, 0, 0},
                             {Kind::ImageHeader, 0, 0, 0, &proc->header}};
    // A format without a palette ends here: neither PaletteOpen nor PaletteClose is expected, not
    // even as an empty pair.
    if (palette.empty()) return out;
    out.push_back({Kind::PaletteOpen});
    // A null colourAddress stands for the log's own colour routine; a test that swaps the routine
    // passes the address its replacement records.
    for (const Rgb& e : palette) out.push_back({Kind::PaletteColor, e[0], e[1], e[2], colourAddress});
    out.push_back({Kind::PaletteClose});
    return out;
}

// The indexed8 and rgb24 headers both have 3 planes and 9 header words, so colourWord alone tells
// them apart: 1 for indexed8, 0 for rgb24. An unlisted format fails the test but still returns a
// default header.
ImgHeader headerFor(std::uint32_t format) {
    ImgHeader h;
    switch (format) {
        case FormatBilevel: h.planes = 1; break;
        case FormatPlanar4: h.planes = 4; break;
        case FormatIndexed8:
            h.planes = 3;
            h.headerWords = 9;
            h.colourWord = 1;
            break;
        case FormatRgb24:
            h.planes = 3;
            h.headerWords = 9;
            h.colourWord = 0;
            break;
        default: ADD_FAILURE() << "no header for format " << format;
    }
    return h;
}

}  // namespace

TEST(SectionStart, SendsSectionHeaderAndTheFormatsPalette) {
    struct Case {
        std::string name;
        std::uint32_t format;
        const Palette* palette;
    };
    const Palette none;
    const Case cases[] = {
        {"bilevel", FormatBilevel, &none},
        {"rgb24", FormatRgb24, &none},
        {"indexed8", FormatIndexed8, &kFixedPalette},
        {"planar4", FormatPlanar4, &kPlanarPalette},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(imgFile(headerFor(c.format)));
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(s.proc->header.hdrFormat, c.format);
        // Taken after open and before the first section call, so the later comparison covers only
        // what the section calls do to the record.
        const RecordBytes before = bytesOf(s.proc);
        const std::vector<Call> expected = expectedCalls(s.proc, *c.palette);

        EXPECT_EQ(s.section(), 0);
        // Without a palette there are 2 calls, section and header. With one there are 2 + 1 open +
        // 16 colours + 1 close = 20.
        EXPECT_EQ(s.log->calls.size(), c.palette->empty() ? 2u : 20u);
        EXPECT_EQ(callsOf(*s.log), expected);

        // A second call makes the same calls again.
        s.log->clear();
        EXPECT_EQ(s.section(), 0);
        EXPECT_EQ(callsOf(*s.log), expected);

        EXPECT_TRUE(s.log->userValuesIntact);
        EXPECT_TRUE(bytesOf(s.proc) == before) << "the record changed";
        // Checked after both section calls: the count of 2 leaves no room for file access beyond
        // what opening the stream logged.
        EXPECT_EQ(s.file.log.size(), 2u) << "section read the file";
    }
}

TEST(SectionStart, FixedPaletteIsTheExportedOne) {
    // Entry p starts at byte 3 * p, so the loops cover the first 48 bytes, the last being entry
    // 15's blue at byte 47.
    const std::uint8_t* init = api().imgInit;
    for (std::size_t p = 0; p < 16; ++p)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(init[3 * p + c], kFixedPalette[p][c]) << "entry " << p << " channel " << c;
}

namespace {

// Host routines that change the record's routines or user values in the
// middle of the sequence. user1 is the stream's RoutineLog.
RoutineLog& logOf(void* user1) { return *static_cast<RoutineLog*>(user1); }

// Only the address matters; the value is not read.
const int kReplacementColour = 0;  // its address marks calls of the replacement

void replacementColour(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void*) {
    logOf(u1).calls.push_back({Kind::PaletteColor, r, g, b, &kReplacementColour, {}, 0});
}

// Swaps the colour routine while the section call is still running. A caller that had fetched the
// routine before PaletteOpen would go on using the old one, and its calls would lack the marker
// address.
void openAndReplaceColour(void* u1, void*) {
    RoutineLog& log = logOf(u1);
    log.calls.push_back({Kind::PaletteOpen, 0, 0, 0, nullptr, {}, 0});
    api().setSoRtn(RtnIdPaletteColor, reinterpret_cast<SoRtn>(&replacementColour), log.proc);
}

// Must point to a live log before a section call reaches openAndSwitchUser.
RoutineLog* nextLog = nullptr;  // where openAndSwitchUser sends the following calls

// Logs the open to the old log first and only then switches user1, so PaletteOpen is the last call
// the old log receives. user2 is passed on unchanged.
void openAndSwitchUser(void* u1, void* u2) {
    RoutineLog& log = logOf(u1);
    log.calls.push_back({Kind::PaletteOpen, 0, 0, 0, nullptr, {}, 0});
    api().setUser(nextLog, u2, log.proc);
}

// The cast writes to the stream's own record, reached through the const pointer the routine
// receives. Only the format changes; planes and the other fields stay as opened.
void headerMakingIndexed(const BitmapHeader* header, void* u1, void*) {
    logOf(u1).calls.push_back({Kind::ImageHeader, 0, 0, 0, header, {}, 0});
    const_cast<BitmapHeader*>(header)->hdrFormat = FormatIndexed8;
}

void headerMakingBilevel(const BitmapHeader* header, void* u1, void*) {
    logOf(u1).calls.push_back({Kind::ImageHeader, 0, 0, 0, header, {}, 0});
    const_cast<BitmapHeader*>(header)->hdrFormat = FormatBilevel;
}

}  // namespace

TEST(SectionStart, EachSlotIsReadAfreshForEveryCall) {
    Stream s(imgFile(headerFor(FormatPlanar4)));
    ASSERT_EQ(s.open(), 0);
    api().setSoRtn(RtnIdPaletteOpen, reinterpret_cast<SoRtn>(&openAndReplaceColour), s.proc);

    EXPECT_EQ(s.section(), 0);
    EXPECT_EQ(callsOf(*s.log), expectedCalls(s.proc, kPlanarPalette, &kReplacementColour));
}

TEST(SectionStart, UserValuesAreReadAfreshForEveryCall) {
    Stream s(imgFile(headerFor(FormatIndexed8)));
    ASSERT_EQ(s.open(), 0);
    void* const user1 = s.proc->user1;
    void* const user2 = s.proc->user2;
    ImgProc* scratch = api().allocProc();
    ASSERT_NE(scratch, nullptr);
    {
        RoutineLog second(scratch);  // its own routines go into the scratch record
        nextLog = &second;
        api().setSoRtn(RtnIdPaletteOpen, reinterpret_cast<SoRtn>(&openAndSwitchUser), s.proc);

        EXPECT_EQ(s.section(), 0);
        std::vector<Call> all = expectedCalls(s.proc, kFixedPalette);
        // The first three calls are section, header and PaletteOpen; the other 17, 16 colours and
        // PaletteClose, must reach the second log.
        const std::vector<Call> first(all.begin(), all.begin() + 3);
        const std::vector<Call> rest(all.begin() + 3, all.end());
        EXPECT_EQ(callsOf(*s.log), first);
        EXPECT_EQ(callsOf(second), rest);
        EXPECT_TRUE(s.log->userValuesIntact);
        EXPECT_TRUE(second.userValuesIntact);
        nextLog = nullptr;
        // Puts the original user values back while the second log still exists, so the record is
        // not left pointing to a destroyed log.
        api().setUser(user1, user2, s.proc);
    }
    // Freed only after the inner scope has ended, because the second log was built on this record.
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
        {"bilevel made indexed8", FormatBilevel, &headerMakingIndexed, &kFixedPalette},
        {"planar4 made bilevel", FormatPlanar4, &headerMakingBilevel, &none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(imgFile(headerFor(c.openedAs)));
        ASSERT_EQ(s.open(), 0);
        api().setSoRtn(RtnIdImageHeader, reinterpret_cast<SoRtn>(c.headerRoutine), s.proc);
        EXPECT_EQ(s.section(), 0);
        // The palette expected is that of the changed format: the bilevel stream now yields 20
        // calls and the planar4 one only 2.
        EXPECT_EQ(callsOf(*s.log), expectedCalls(s.proc, *c.palette));
    }
}
