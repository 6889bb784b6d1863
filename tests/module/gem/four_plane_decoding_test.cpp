// SPDX-License-Identifier: MIT
// Four-plane decoding: four bit-plane rows merged into 4-bit pixels, each
// plane owning one bit of both nibbles, every plane bit inverted.
#include <gtest/gtest.h>

#include <string>

#include "support/host_memory.h"
#include "support/img_file.h"
#include "support/reference_read.h"

using namespace qftest;

namespace {

constexpr std::uint32_t kHeaderBytes = 16;

// Eight header words and 4 planes: FormatPlanar4, lineBytes = width / 2,
// plus one when the width is not a multiple of 8.
TestHeader planar(std::uint16_t width, std::uint16_t height, std::uint16_t patternLen = 1) {
    TestHeader h;
    h.planes = 4;
    h.width = width;
    h.height = height;
    h.patternLen = patternLen;
    return h;
}

// Width 10: lineBytes 6, but two source bytes a plane cover 8 output bytes.
// Planes 0 and 2 all set, 1 and 3 all clear: 0x55 in all eight; byte 8 is
// never touched.
TEST(FourPlaneDecoding, PlaneRowsWritePastLineBytesToWholeGroups) {
    const Bytes set = {0x80, 0x02, 0x00, 0x00}, clear = {0x80, 0x02, 0xFF, 0xFF};
    Stream s(imgFile(planar(10, 1), cat({set, clear, set, clear})));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.proc->lineBytes, 6);
    s.section();
    const std::uint8_t untouched = s.proc->line[8];
    s.read();
    EXPECT_EQ(s.log->lines(), std::vector<Bytes>{Bytes(6, 0x55)});
    EXPECT_EQ(Bytes(s.proc->line, s.proc->line + 9),
              (Bytes{0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, untouched}));
    EXPECT_EQ(tell(s), kHeaderBytes + 16);
}

// The four literal planes of the example fix every bit of all 8 bytes, so
// the line is the same whatever the line before it left in the buffer.
struct PriorLine {
    const char* name;
    Bytes coding;  // of the line decoded first (empty: fresh buffer)
};

class LiteralPlanes : public ::testing::TestWithParam<PriorLine> {};

TEST_P(LiteralPlanes, DefineTheWholeLineWhateverTheBufferHeld) {
    const Bytes example = {0x80, 0x02, 0xAA, 0x55, 0x80, 0x02, 0xF0, 0x0F,
                           0x80, 0x02, 0xCC, 0x33, 0x80, 0x02, 0x00, 0xFF};
    const Bytes& prior = GetParam().coding;
    const auto height = static_cast<std::uint16_t>(prior.empty() ? 1 : 2);
    Stream s(imgFile(planar(16, height), cat({prior, example})));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.proc->lineBytes, 8);
    s.section();
    s.read();
    const auto lines = s.log->lines();
    ASSERT_EQ(lines.size(), height);
    EXPECT_EQ(lines.back(), (Bytes{0x89, 0xCD, 0xAB, 0xEF, 0x76, 0x32, 0x54, 0x10}));
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, LiteralPlanes,
    ::testing::Values(PriorLine{"Fresh", {}}, PriorLine{"AllSet", {0x02, 0x02, 0x02, 0x02}},
                      PriorLine{"AllClear", {0x82, 0x82, 0x82, 0x82}},
                      PriorLine{"Mixed", {0x80, 0x02, 0x12, 0x34, 0x02, 0x82, 0x80, 0x02, 0x56, 0x78}}),
    [](const auto& p) { return std::string(p.param.name); });

// patternLen 2: 0x00 0x03 0x0F 0xF0 at position 4 of plane 0 unpacks the
// inverted pattern (0xF0, 0x0F) three times over, to position 28.
TEST(FourPlaneDecoding, PatternRunUnpacksStoredPatternCountTimes) {
    const Bytes clearAll = {0x87, 0x87, 0x87, 0x87};
    const Bytes second = {0x81, 0x00, 0x03, 0x0F, 0xF0, 0x87, 0x87, 0x87};
    Stream s(imgFile(planar(56, 2, 2), cat({clearAll, second})));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.proc->lineBytes, 28);
    s.section();
    s.read();
    const auto lines = s.log->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], Bytes(28, 0x00));
    Bytes expected(4, 0x00);
    for (int i = 0; i < 3; ++i) expected = cat({expected, {0x11, 0x11, 0x00, 0x00, 0x00, 0x00, 0x11, 0x11}});
    EXPECT_EQ(lines[1], expected);
    EXPECT_EQ(tell(s), kHeaderBytes + clearAll.size() + second.size());
}

// Operations in plane 0 that take bytes and write nothing, followed by
// solid runs that fill the plane: the line must be exactly the runs' bits.
struct SilentCase {
    std::string name;
    std::uint16_t patternLen;
    Bytes plane0;  // ends with the plane's own 8 bytes set
};

class SilentOperations : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentOperations, TakeTheirOperandsAndWriteNothing) {
    const SilentCase& c = GetParam();
    Stream s(imgFile(planar(16, 1, c.patternLen), cat({c.plane0, {0x82, 0x82, 0x82}})));
    ASSERT_EQ(s.open(), 0);
    s.section();
    s.read();
    EXPECT_EQ(s.log->lines(), std::vector<Bytes>{Bytes(8, 0x11)});
    EXPECT_EQ(s.proc->save.repeatCount, 0);
    EXPECT_EQ(tell(s), kHeaderBytes + c.plane0.size() + 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentOperations,
    ::testing::Values(SilentCase{"EmptyLiteral", 1, {0x80, 0x00, 0x02}},
                      SilentCase{"ReplicationWithOtherFlag", 1, {0x00, 0x00, 0x12, 0x02}},
                      // Away from position 0, count 0 takes the pattern and writes no copy.
                      SilentCase{"PatternCountZeroAwayFromStart", 2, {0x01, 0x00, 0x00, 0xAB, 0xCD, 0x01}},
                      SilentCase{"ZeroPatternLength", 0, {0x01, 0x00, 0x07, 0x01}}),
    [](const auto& p) { return p.param.name; });

// A replication record opens any plane; the last one in a line wins.
struct RecordCase {
    std::string name;
    Bytes coding;
    std::uint16_t height;
};

class PlaneReplication : public ::testing::TestWithParam<RecordCase> {};

TEST_P(PlaneReplication, SetsCountAndLeavesLineDecodedAsUsual) {
    const RecordCase& c = GetParam();
    Stream s(imgFile(planar(16, c.height), c.coding));
    ASSERT_EQ(s.open(), 0);
    s.section();
    s.read();
    EXPECT_EQ(s.log->lines(), std::vector<Bytes>(c.height, Bytes(8, 0x55)));
    EXPECT_EQ(tell(s), kHeaderBytes + c.coding.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaneReplication,
    ::testing::Values(RecordCase{"AtThirdPlane", {0x02, 0x82, 0x00, 0x00, 0xFF, 0x03, 0x02, 0x82}, 3},
                      RecordCase{"LaterRecordOverwritesCount",
                                 {0x00, 0x00, 0xFF, 0x05, 0x02, 0x82, 0x00, 0x00, 0xFF, 0x02, 0x02, 0x82},
                                 2}),
    [](const auto& p) { return p.param.name; });

// lineBytes 0: every plane is one operation, which still takes its operands
// and writes its whole length.
TEST(FourPlaneDecoding, ZeroLineBytesGivesOneOperationPerPlane) {
    const Bytes coding = {0x80, 0x01, 0x0F,  // plane 0: bits of 0xF0 -> 0x11 0x11 0x00 0x00
                          0x01,              // plane 1: set in bytes 0..3
                          0x81,              // plane 2: clear in bytes 0..3
                          0x00, 0x02, 0xF0,  // plane 3: two groups of inverted 0xF0 (0x0F)
                          0x02};             // next line's first byte, not taken
    Stream s(imgFile(planar(0, 1), coding));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.proc->lineBytes, 0);
    s.section();
    const Bytes before(s.proc->line, s.proc->line + 8);
    s.read();
    EXPECT_EQ(s.log->lines(), std::vector<Bytes>{Bytes{}});
    const auto keep = [&](int i, std::uint8_t cleared, std::uint8_t set) {
        return static_cast<std::uint8_t>((before[i] & ~cleared) | set);
    };
    const Bytes expected = {
        0x33, 0x33, 0xAA, 0xAA, keep(4, 0x88, 0), keep(5, 0x88, 0), keep(6, 0, 0x88), keep(7, 0, 0x88)};
    EXPECT_EQ(Bytes(s.proc->line, s.proc->line + 8), expected);
    EXPECT_EQ(tell(s), kHeaderBytes + coding.size() - 1);
}

// Past the end every take is 0xFF: a clearing run of 127 groups per plane.
TEST(FourPlaneDecoding, LinesAfterTheEndOfDataHaveAllPixelsZero) {
    Stream s(imgFile(planar(16, 3), {0x02, 0x02, 0x02, 0x02}));
    ASSERT_EQ(s.open(), 0);
    s.section();
    s.read();
    EXPECT_EQ(s.log->lines(), (std::vector<Bytes>{Bytes(8, 0xFF), Bytes(8, 0x00), Bytes(8, 0x00)}));
    EXPECT_EQ(s.log->signals().back(), SignalImageDone);
}

// Planes 4 to 7 of an 8-plane file form a decoded line of their own, with
// the masks of planes 0 to 3, so they overwrite every bit of the first.
TEST(FourPlaneDecoding, EightPlaneFileGivesTwoDecodedLinesPerScanLine) {
    TestHeader h = planar(16, 2);
    h.planes = 8;
    const Bytes scanLine = {0x02, 0x82, 0x82, 0x82,   // planes 0-3: value 1 in every pixel
                            0x82, 0x82, 0x02, 0x02};  // planes 4-7: value 12
    Stream s(imgFile(h, cat({scanLine, scanLine})));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.proc->header.hdrFormat, FormatPlanar4);
    // Deliver both halves so that each decoded line shows.
    s.proc->save.skipHalf = 0;
    s.section();
    s.read();
    EXPECT_EQ(s.log->lines(), (std::vector<Bytes>{Bytes(8, 0x11), Bytes(8, 0xCC)}));
    EXPECT_EQ(tell(s), kHeaderBytes + 8);
}

}  // namespace

// The file's plane count decides how many rows make a scan line: 2 and 3
// planes give that many (the missing planes read as clear file bits, so a
// delivered value is 15 - f with f < 2^planes), 5 to 7 and 9 to 32 planes
// (true colour among them) show the first four and their other rows are
// decoded and dropped within the scan line: one delivered line a scan line.
// Each row here is coded a different way (literal, pattern, solid runs) so
// that a row taken for another plane or another line shows; a replication
// record at the start of a dropped row still counts, and the coded data must
// end exactly with the last line.
TEST(FourPlaneDecoding, PlaneCountDecidesRowsPerScanLine) {
    constexpr std::uint16_t kWidth = 16, kLines = 5;
    auto rowByte = [](unsigned line, unsigned plane, unsigned i) {
        return static_cast<std::uint8_t>((line * 53 + plane * 29 + i * 101 + 7) % 256);
    };
    auto codedRow = [&](unsigned line, unsigned plane) -> Bytes {
        const std::uint8_t a = rowByte(line, plane, 0), b = rowByte(line, plane, 1);
        switch ((line + plane) % 3) {
            case 0: return {0x80, 0x02, a, b};
            case 1: return {0x00, 0x01, a, b};  // pattern run: patternLen 2, once
            default: return {0x80, 0x01, a, 0x80, 0x01, b};
        }
    };
    struct Case {
        std::uint16_t planes;
        unsigned shown;
    };
    const Case cases[] = {{2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {9, 4}, {16, 4}, {24, 4}, {32, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.planes) + " planes");
        Bytes data;
        std::vector<Bytes> expected;
        for (unsigned line = 0; line < kLines; ++line) {
            for (unsigned plane = 0; plane < c.planes; ++plane) {
                // Line 1 asks for 2 copies from its first dropped row (or
                // its last row where none is dropped).
                const bool record = line == 1 && plane == (c.planes > c.shown ? c.shown : c.planes - 1u);
                if (record) data.insert(data.end(), {0x00, 0x00, 0xFF, 0x02});
                const Bytes row = codedRow(line, plane);
                data.insert(data.end(), row.begin(), row.end());
            }
            Bytes want(kWidth / 2);
            for (unsigned x = 0; x < kWidth; ++x) {
                unsigned f = 0;
                for (unsigned plane = 0; plane < c.shown; ++plane)
                    f |= ((rowByte(line, plane, x / 8) >> (7 - x % 8)) & 1u) << plane;
                const auto p = static_cast<std::uint8_t>(15 - f);
                want[x / 2] = static_cast<std::uint8_t>(x % 2 == 0 ? p << 4 : want[x / 2] | p);
            }
            expected.push_back(want);
            if (line == 1) expected.push_back(want);
        }
        TestHeader h = planar(kWidth, kLines + 1, 2);
        h.planes = c.planes;
        const Bytes file = imgFile(h, data);
        Stream s(file);
        ASSERT_EQ(s.open(), 0);
        EXPECT_EQ(s.proc->header.hdrFormat, FormatPlanar4);
        EXPECT_EQ(s.proc->header.hdrPlanes, 1u);
        EXPECT_EQ(s.proc->save.skipHalf, 0);
        s.section();
        EXPECT_EQ(readBesideReference(s, kHeaderBytes), expected);
        // One flip for each of the 4 lines without copies, none for dropped rows.
        EXPECT_EQ(s.proc->save.halfToggle, 0);
        EXPECT_EQ(tell(s), file.size());
    }
}
