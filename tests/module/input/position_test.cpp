// SPDX-License-Identifier: MIT
// Saving and restoring a reading position, observed through the exported
// calls: the positions told, the seeks and reads the host sees, the input
// fields a restore leaves, and the lines read after it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "support/img_file.h"

using namespace qftest;

namespace {

using Events = std::vector<IoEvent>;
using Line = std::vector<std::uint8_t>;
using Lines = std::vector<Line>;
using Block = std::array<std::uint8_t, sizeof(ImgSave)>;

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

std::uint8_t lineByte(std::size_t k) { return static_cast<std::uint8_t>(k * 7 + 3); }

// A bilevel file 8 pixels wide whose line k is one literal run of one byte
// (0x80 0x01 b), so it starts at 16 + 3k. 1360 lines fill the first block.
Bytes literalLines(std::size_t lines, std::uint16_t height) {
    TestHeader h;
    h.width = 8;
    h.height = height;
    Bytes data;
    for (std::size_t k = 0; k < lines; ++k) {
        data.push_back(0x80);
        data.push_back(0x01);
        data.push_back(lineByte(k));
    }
    return imgFile(h, data);
}

constexpr std::uint32_t lineStart(std::size_t k) { return static_cast<std::uint32_t>(16 + 3 * k); }

// Lines k to height-1 of such a file; lines past its data read as 0x00.
Lines linesFrom(std::size_t k, std::size_t dataLines, std::size_t height) {
    Lines out;
    for (std::size_t i = k; i < height; ++i)
        out.push_back(i < dataLines ? Line{static_cast<std::uint8_t>(~lineByte(i))} : Line{0x00});
    return out;
}

// The main file of these tests: 3000 lines, 9016 bytes, so two full blocks
// and a last block of 824 bytes (8192 to 9015).
constexpr std::size_t kLines = 3000;
constexpr std::uint32_t kFileSize = lineStart(kLines);
static_assert(kFileSize == 9016);

std::int32_t seek(Stream& s) { return api().streamSeek(s.file.handle(), s.proc); }
void setData(Stream& s, const ImgSave& save) { api().setData(&save, s.proc); }

// One VwStreamRead that stops once `total` lines have been delivered in all
// (or runs to the end of the image); nothing for 0.
void readTo(Stream& s, std::size_t total) {
    if (total == 0) return;
    s.log->lineDoneAnswer = [total](std::size_t n) { return n >= total ? 1 : 0; };
    s.read();
}

// Reads the rest of the image with no stop and returns the lines delivered.
Lines readRest(Stream& s) {
    s.log->clear();
    s.log->lineDoneAnswer = [](std::size_t) { return 0; };
    s.readAll();
    return s.log->lines();
}

std::vector<std::uint8_t> recordBytes(const ImgProc* proc) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(proc);
    return {p, p + sizeof(ImgProc)};
}

// The record's bytes past the save block.
std::vector<std::uint8_t> recordAfterSave(const ImgProc* proc) {
    auto bytes = recordBytes(proc);
    bytes.erase(bytes.begin(), bytes.begin() + sizeof(ImgSave));
    return bytes;
}

}  // namespace

TEST(TellAfterOpen, IsTheHeaderBytesTakenAndSectionKeepsIt) {
    struct Case {
        std::string name;
        std::uint16_t headerWords;
        std::optional<std::uint16_t> ninth;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"8-word header", 8, std::nullopt, 16},
        {"9-word header", 9, 1, 18},
        // A longer header is taken whole: twice its length.
        {"10-word header", 10, std::nullopt, 20},
        {"11-word header", 11, std::nullopt, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHeader h;
        h.headerWords = c.headerWords;
        h.colourWord = c.ninth;
        Stream s(imgFile(h, Bytes(64, 0x01)));
        ASSERT_EQ(s.open(), 0);
        const Events afterOpen = s.file.log;
        const auto before = recordAfterSave(s.proc);

        EXPECT_EQ(tell(s), c.expected);
        EXPECT_EQ(s.file.log, afterOpen) << "tell must not call the I/O object";
        EXPECT_EQ(recordAfterSave(s.proc), before) << "tell changes nothing but savePos";

        s.section();
        EXPECT_EQ(tell(s), c.expected);
        EXPECT_EQ(s.file.log, afterOpen);
    }
}

// The told position is (bufEndPos - 4096) + bufCount - bufLeft in wrapping
// 32-bit arithmetic, with both counts signed 16-bit.
TEST(TellArithmetic, FollowsTheInputFieldsAlsoPastTheEndAndAcrossZero) {
    struct Case {
        std::string name;
        Bytes file;
        std::function<void(Stream&)> reach;  // after open
        std::int16_t bufLeft;                // the state reached, for the record
        std::uint32_t expected;
    };
    // A header with no data: 16 bytes; lines 1016 bytes wide, so each line
    // after the end takes eight 0xFF bytes (solid runs of 127).
    TestHeader noData;
    noData.width = 8128;
    noData.height = 5000;
    noData.patternLen = 0;  // keeps the line buffer at 8192 bytes
    const Case cases[] = {
        {"empty file: sixteen takes past a read of nothing", {}, [](Stream&) {}, -16, 16},
        {"header only, one line past the end", imgFile(noData), [](Stream& s) { readTo(s, 1); }, -8, 24},
        // 4200 lines x 8 takes pass the floor: bufLeft stays at -32768, which
        // counts as +32768 bytes, not as 32768 below.
        {"header only, bufLeft at its floor", imgFile(noData), [](Stream& s) { readTo(s, 4200); },
         std::numeric_limits<std::int16_t>::min(), 16 + 32768},
        {"within the second full block", literalLines(kLines, kLines), [](Stream& s) { readTo(s, 2000); },
         8192 - 6016, 6016},
        {"end of the data in the short last block", literalLines(kLines, kLines),
         [](Stream& s) { readTo(s, kLines); }, 0, kFileSize},
        // A failed restore at the top of the range leaves bufEndPos at 0
        // (0xFFFFF000 + 4096), bufCount 0 and bufLeft 100 - 16: the start of
        // the buffer lies below zero.
        {"block start below zero after a failed restore", imgFile(TestHeader{}, Bytes(84, 0x01)),
         [](Stream& s) {
             setData(s, {0xFFFFFFF0u, 0, 0, 0, 0});
             EXPECT_EQ(seek(s), -1);
             EXPECT_EQ(s.proc->bufEndPos, 0u);
         },
         84, 0xFFFFF000u - 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(c.file);
        ASSERT_EQ(s.open(), 0);
        c.reach(s);
        ASSERT_EQ(s.proc->bufLeft, c.bufLeft);
        const Events before = s.file.log;
        EXPECT_EQ(tell(s), c.expected);
        EXPECT_EQ(s.file.log, before);
    }
}

// A restore to the start of line k of the main file, from a state reached by
// reading the first lines: where the host is sent, what is read, and the
// input it leaves.
TEST(Restore, SeeksAndReadsOnlyWhatTheSavedPositionNeeds) {
    struct Case {
        std::string name;
        std::size_t height;
        std::size_t readFirst;  // lines delivered before the restore (kAll: to the end)
        std::size_t restoreTo;  // line k, at position 16 + 3k
        Events events;          // host calls made by the restore
        std::uint32_t bufEndPos;
        std::int16_t bufLeft;
    };
    const Case cases[] = {
        // In the buffer: pointers only, and the host is sent to the buffer's end.
        {"at once after open", kLines, 0, 0, {seekTo(4096)}, 4096, 4080},
        {"back within the first block", kLines, 100, 0, {seekTo(4096)}, 4096, 4080},
        {"back within the second block", kLines, 2000, 1500, {seekTo(8192)}, 8192, 8192 - 4516},
        {"into the short last block after the end of the data",
         kLines + 5,
         kAll,
         2900,
         {seekTo(12288)},
         12288,
         9016 - 8716},
        // Just past the last byte of a full block: not in the buffer; the next
        // block is read and taken from its first byte.
        {"just past the first block", kLines, 1360, 1360, {seekTo(4096), readAt(4096, 4096)}, 8192, 4096},
        // Outside the buffer: one aligned seek and one block read.
        {"from the end back to the first block", kLines, kAll, 0, {seekTo(0), readAt(0, 4096)}, 4096, 4080},
        {"from the end back to the second block",
         kLines,
         kAll,
         1500,
         {seekTo(4096), readAt(4096, 4096)},
         8192,
         8192 - 4516},
        {"forward into the short last block",
         kLines,
         10,
         2900,
         {seekTo(8192), readAt(8192, 824)},
         12288,
         9016 - 8716},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(literalLines(kLines, static_cast<std::uint16_t>(c.height)));
        ASSERT_EQ(s.open(), 0);
        readTo(s, c.readFirst);
        const std::uint32_t pos = lineStart(c.restoreTo);
        setData(s, {pos, static_cast<std::uint16_t>(c.restoreTo), 0, 0, 0});

        s.file.log.clear();
        ASSERT_EQ(seek(s), 0);
        EXPECT_EQ(s.file.log, c.events);
        EXPECT_EQ(s.proc->bufEndPos, c.bufEndPos);
        EXPECT_EQ(s.proc->bufLeft, c.bufLeft);
        EXPECT_EQ(s.proc->bufPtr, s.proc->buf + (pos - (c.bufEndPos - 4096)));
        EXPECT_EQ(tell(s), pos);
        EXPECT_EQ(readRest(s), linesFrom(c.restoreTo, kLines, c.height));
    }
}

// Positions at or past the end of the data in the short last block: the
// block is read again, the restore succeeds, and the next take is the end of
// the data, with no further read.
TEST(RestorePastTheData, SucceedsAndTheNextTakeEndsTheData) {
    struct Case {
        std::string name;
        std::size_t readFirst;
        std::uint32_t pos;
        std::int16_t bufLeft;
    };
    const Case cases[] = {
        {"end of the data, from the first block", 0, kFileSize, 0},
        {"end of the data, from the last block itself", kAll, kFileSize, 0},
        {"seven bytes past the end", 0, kFileSize + 7, -7},
        {"last position of the block", 0, 12287, 824 - 4095},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(literalLines(kLines, kLines + 10));
        ASSERT_EQ(s.open(), 0);
        readTo(s, c.readFirst);
        setData(s, {c.pos, 0, 0, 0, 0});

        s.file.log.clear();
        ASSERT_EQ(seek(s), 0);
        EXPECT_EQ(s.file.log, (Events{seekTo(8192), readAt(8192, 824)}));
        EXPECT_EQ(s.proc->bufCount, 824);
        EXPECT_EQ(s.proc->bufLeft, c.bufLeft);
        EXPECT_EQ(tell(s), c.pos);

        s.file.log.clear();
        s.log->clear();
        readTo(s, 1);
        EXPECT_EQ(s.log->lines(), (Lines{{0x00}}));
        EXPECT_TRUE(s.file.log.empty());
    }
}

// A block that delivered nothing (the read at the end of a file whose size
// is a multiple of 4096, or a failed restore) does not lock the record out:
// a later restore reads its block afresh, gives -1 only when that read
// delivers nothing, and a restore to a position the file has then works.
TEST(RestoreAfterAnEmptyBlock, ReadsItsBlockAfreshAndFailsOnlyWhenThatReadIsEmpty) {
    struct Failing {
        std::uint32_t pos;
        bool countUntouched;
        Events events;
        std::uint32_t bufEndPos;
    };
    struct Case {
        std::string name;
        Bytes file;
        std::uint16_t height;
        std::size_t dataLines;
        std::size_t readFirst;
        std::optional<Failing> failing;  // a restore that must fail first
        std::size_t restoreLine;
        Events restoreEvents;
    };
    const Case cases[] = {
        // 1360 lines fill 4096 bytes; line 1361 takes from the read at 4096
        // that delivers nothing.
        {.name = "file of exactly one block read past its end",
         .file = literalLines(1360, 1361),
         .height = 1361,
         .dataLines = 1360,
         .readFirst = kAll,
         .failing = std::nullopt,
         .restoreLine = 100,
         .restoreEvents = {seekTo(0), readAt(0, 4096)}},
        {.name = "after a restore to a block past the end of the file",
         .file = literalLines(kLines, 6000),
         .height = 6000,
         .dataLines = kLines,
         .readFirst = 0,
         .failing = Failing{.pos = 12300,
                            .countUntouched = false,
                            .events = {seekTo(12288), readAt(12288, 0)},
                            .bufEndPos = 16384},
         .restoreLine = 2000,
         .restoreEvents = {seekTo(4096), readAt(4096, 4096)}},
        // The host delivers bytes but stores no count: that is a read of 0.
        {.name = "after a restore whose read stored no count",
         .file = literalLines(kLines, 6000),
         .height = 6000,
         .dataLines = kLines,
         .readFirst = 0,
         .failing = Failing{.pos = 4516,
                            .countUntouched = true,
                            .events = {seekTo(4096), readAt(4096, 4096)},
                            .bufEndPos = 8192},
         .restoreLine = 10,
         .restoreEvents = {seekTo(0), readAt(0, 4096)}},
        {.name = "after a restore past the end, back into the short last block",
         .file = literalLines(kLines, 6000),
         .height = 6000,
         .dataLines = kLines,
         .readFirst = 2500,
         .failing = Failing{.pos = 12300,
                            .countUntouched = false,
                            .events = {seekTo(12288), readAt(12288, 0)},
                            .bufEndPos = 16384},
         .restoreLine = 2900,
         .restoreEvents = {seekTo(8192), readAt(8192, 824)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(c.file);
        ASSERT_EQ(s.open(), 0);
        readTo(s, c.readFirst);
        if (c.failing) {
            const Failing& f = *c.failing;
            const std::int16_t bufLeft = s.proc->bufLeft;
            const std::uint8_t* bufPtr = s.proc->bufPtr;
            setData(s, {f.pos, 0, 0, 0, 0});
            s.file.leaveCountUntouched = f.countUntouched;
            s.file.log.clear();
            EXPECT_EQ(seek(s), -1);
            EXPECT_EQ(s.file.log, f.events);
            // The record as the failed read leaves it.
            EXPECT_EQ(s.proc->bufEndPos, f.bufEndPos);
            EXPECT_EQ(s.proc->bufLeft, bufLeft);
            EXPECT_EQ(s.proc->bufPtr, bufPtr);
            s.file.leaveCountUntouched = false;
        }
        ASSERT_EQ(s.proc->bufCount, 0);

        s.file.log.clear();
        const auto line = static_cast<std::uint16_t>(c.restoreLine);
        setData(s, {lineStart(c.restoreLine), line, 0, 0, 0});
        EXPECT_EQ(seek(s), 0);
        EXPECT_EQ(s.file.log, c.restoreEvents);
        EXPECT_EQ(tell(s), lineStart(c.restoreLine));
        EXPECT_EQ(readRest(s), linesFrom(c.restoreLine, c.dataLines, c.height));
    }
}

// Where no read delivers anything, every restore tries its block and fails.
TEST(RestoreAfterAnEmptyBlock, EmptyFileFailsEachTimeAfterTryingItsBlock) {
    Stream s({});
    ASSERT_EQ(s.open(), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        s.file.log.clear();
        setData(s, {16, 0, 0, 0, 0});
        EXPECT_EQ(seek(s), -1);
        EXPECT_EQ(s.file.log, (Events{seekTo(0), readAt(0, 0)}));
        EXPECT_EQ(s.proc->bufCount, 0);
    }
}

TEST(SaveBlock, GetDataCopiesTheTwelveBytesOutAndNothingElse) {
    // Line 1 of this file sets a replication count of 3; a stop after its
    // first delivery leaves copies owed.
    TestHeader h;
    h.width = 16;
    h.height = 10;
    Stream s(imgFile(h, {0x00, 0x00, 0xFF, 0x03, 0x02, 0x02}));
    ASSERT_EQ(s.open(), 0);
    readTo(s, 1);
    ASSERT_EQ(tell(s), 21u);
    const auto record = recordBytes(s.proc);

    std::array<std::uint8_t, 32> host;
    host.fill(0xA5);
    api().getData(host.data() + 10, s.proc);

    const ImgSave expected{21, 1, 3, 0, 1};
    Block expectedBytes;
    std::memcpy(expectedBytes.data(), &expected, sizeof expected);
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (i >= 10 && i < 22)
            EXPECT_EQ(host[i], expectedBytes[i - 10]) << "byte " << i;
        else
            EXPECT_EQ(host[i], 0xA5) << "byte " << i << " of the host buffer was written";
    }
    EXPECT_EQ(recordBytes(s.proc), record);
}

TEST(SaveBlock, SetDataOverwritesAllFiveFieldsAndNothingElse) {
    Stream s(literalLines(100, 100));
    ASSERT_EQ(s.open(), 0);
    readTo(s, 5);
    const auto rest = recordAfterSave(s.proc);

    const ImgSave given{0x11223344u, 0x5566, 0x7788, -2, 0x1234};
    std::array<std::uint8_t, 32> host;
    for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<std::uint8_t>(0xC0 + i);
    std::memcpy(host.data() + 10, &given, sizeof given);
    const auto hostBefore = host;

    api().setData(host.data() + 10, s.proc);
    EXPECT_EQ(s.proc->save.savePos, 0x11223344u);
    EXPECT_EQ(s.proc->save.lineNo, 0x5566);
    EXPECT_EQ(s.proc->save.repeatCount, 0x7788);
    EXPECT_EQ(s.proc->save.skipHalf, -2);
    EXPECT_EQ(s.proc->save.halfToggle, 0x1234);
    EXPECT_EQ(recordAfterSave(s.proc), rest) << "bytes past the twelfth were copied in";
    EXPECT_EQ(host, hostBefore);
}

TEST(SaveBlock, GetDataAfterSetDataGivesTheSameBytesBack) {
    const Block blocks[] = {
        {},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76},
    };
    Stream s(literalLines(10, 10));
    ASSERT_EQ(s.open(), 0);
    for (const Block& b : blocks) {
        api().setData(b.data(), s.proc);
        Block out;
        out.fill(0x5A);
        api().getData(out.data(), s.proc);
        EXPECT_EQ(out, b);
    }
}

// The restored line-delivery state is the one reading goes on with.
TEST(SaveBlock, RestoredLineNumberAndParityDecideWhatIsDelivered) {
    Stream s(literalLines(10, 10));
    ASSERT_EQ(s.open(), 0);

    // lineNo at the image height: the read takes nothing and calls nothing.
    setData(s, {16, 10, 0, 0, 0});
    ASSERT_EQ(seek(s), 0);
    EXPECT_EQ(s.read(), 0);
    EXPECT_TRUE(s.log->calls.empty());
    EXPECT_EQ(tell(s), 16u);

    // skipHalf with halfToggle 0 delivers every other decoded line.
    setData(s, {16, 6, 0, 1, 0});
    ASSERT_EQ(seek(s), 0);
    EXPECT_EQ(readRest(s), (Lines{{static_cast<std::uint8_t>(~lineByte(0))},
                                  {static_cast<std::uint8_t>(~lineByte(2))},
                                  {static_cast<std::uint8_t>(~lineByte(4))},
                                  {static_cast<std::uint8_t>(~lineByte(6))}}));
    // The same with halfToggle 1 delivers the others.
    setData(s, {16, 6, 0, 1, 1});
    ASSERT_EQ(seek(s), 0);
    EXPECT_EQ(readRest(s), (Lines{{static_cast<std::uint8_t>(~lineByte(1))},
                                  {static_cast<std::uint8_t>(~lineByte(3))},
                                  {static_cast<std::uint8_t>(~lineByte(5))},
                                  {static_cast<std::uint8_t>(~lineByte(7))}}));
    // A repeat count brought back applies to the next decoded line.
    setData(s, {lineStart(8), 7, 2, 0, 0});
    ASSERT_EQ(seek(s), 0);
    EXPECT_EQ(readRest(s), (Lines{{static_cast<std::uint8_t>(~lineByte(8))},
                                  {static_cast<std::uint8_t>(~lineByte(8))},
                                  {static_cast<std::uint8_t>(~lineByte(9))}}));
}
