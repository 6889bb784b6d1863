// SPDX-License-Identifier: MIT
// Byte-wise decoding (1-, 8- and 24-bit streams): what each operation takes
// from the file and what it writes into the delivered line.
#include <gtest/gtest.h>

#include <string>

#include "support/host_memory.h"
#include "support/img_file.h"

using namespace qftest;

namespace {

constexpr std::uint32_t kHeaderBytes = 16;  // eight header words

// Nine header words with an odd colour word: 8 bits a pixel, lineBytes =
// width, plus one when the width is not a multiple of 8.
TestHeader indexed8(std::uint16_t width, std::uint16_t height, std::uint16_t patternLen) {
    TestHeader h;
    h.headerWords = 9;
    h.planes = 3;
    h.colourWord = 1;
    h.width = width;
    h.height = height;
    h.patternLen = patternLen;
    return h;
}

Bytes repeated(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

struct LineCase {
    std::string name;
    std::uint16_t patternLen;
    std::uint16_t lineBytes;
    std::uint16_t height;
    Bytes data;
    std::vector<Bytes> lines;       // delivered, in order
    std::uint32_t taken;            // bytes taken from the coded data
    std::uint16_t repeatCount = 0;  // left in the record at the end
};

class ByteWiseLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ByteWiseLines, DecodeAsCodedAndTakeExactlyTheirBytes) {
    const LineCase& c = GetParam();
    Stream s(imgFile(bilevel(static_cast<std::uint16_t>(8 * c.lineBytes), c.height, c.patternLen), c.data));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.proc->lineBytes, c.lineBytes);
    s.section();
    EXPECT_EQ(s.read(), 0);
    EXPECT_EQ(s.log->lines(), c.lines);
    ASSERT_FALSE(s.log->signals().empty());
    EXPECT_EQ(s.log->signals().back(), SignalImageDone);
    EXPECT_EQ(s.proc->save.lineNo, c.height);
    EXPECT_EQ(s.proc->save.repeatCount, c.repeatCount);
    EXPECT_EQ(tell(s), kHeaderBytes + c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ByteWiseLines,
    ::testing::Values(
        LineCase{
            "SolidAndLiteralRuns", 1, 4, 1, {0x02, 0x81, 0x80, 0x01, 0x0F}, {{0xFF, 0xFF, 0x00, 0xF0}}, 5},
        LineCase{"LiteralBytesAreComplemented", 1, 2, 1, {0x80, 0x02, 0x0F, 0xF0}, {{0xF0, 0x0F}}, 4},
        LineCase{"EmptyLiteralTakesTwoBytes", 1, 2, 1, {0x80, 0x00, 0x02}, {{0xFF, 0xFF}}, 3},
        LineCase{"PatternRepeatsItsFirstCopy",
                 2,
                 6,
                 1,
                 {0x00, 0x03, 0xAB, 0xCD},
                 {{0x54, 0x32, 0x54, 0x32, 0x54, 0x32}},
                 4},
        LineCase{"DoubleZeroAwayFromStartIsOnePatternCopy",
                 2,
                 4,
                 1,
                 {0x01, 0x00, 0x00, 0xAB, 0xCD, 0x81},
                 {{0xFF, 0x54, 0x32, 0x00}},
                 6},
        LineCase{"ReplicationFlagAwayFromStartIsPatternData",
                 2,
                 4,
                 1,
                 {0x01, 0x00, 0x00, 0xFF, 0x03, 0x01},
                 {{0xFF, 0x00, 0xFC, 0xFF}},
                 6},
        LineCase{"ReplicationRecordAtStartRepeatsLine",
                 1,
                 2,
                 4,
                 {0x00, 0x00, 0xFF, 0x03, 0x02, 0x82},
                 {{0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}, {0x00, 0x00}},
                 6},
        LineCase{
            "ReplicationWithOtherFlagTakesThreeBytes", 1, 2, 1, {0x00, 0x00, 0x12, 0x02}, {{0xFF, 0xFF}}, 4},
        LineCase{"ZeroPatternLengthTakesTwoBytes", 0, 2, 1, {0x00, 0x05, 0x02}, {{0xFF, 0xFF}}, 3},
        LineCase{
            "RunPastLineEndEndsLine", 1, 3, 2, {0x05, 0x83}, {{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}}, 2},
        // Every operation is a line of its own; the record still repeats it.
        LineCase{"ZeroLineBytesOneOperationPerLine",
                 1,
                 0,
                 4,
                 {0x00, 0x00, 0xFF, 0x02, 0x80, 0x00, 0x05, 0x81},
                 {{}, {}, {}, {}},
                 7},
        // Two 0xFF takes past the end finish line 1 (259 bytes written), two more line 2.
        LineCase{"FileEndingEarlyDecodesAsZeros",
                 1,
                 200,
                 2,
                 {0x05},
                 {cat({repeated(5, 0xFF), repeated(195, 0x00)}), repeated(200, 0x00)},
                 5}),
    [](const auto& p) { return p.param.name; });

TEST(ByteWiseDecoding, RunPastLineEndKeepsItsBytesInTheBuffer) {
    Stream s(imgFile(bilevel(24, 1), {0x05}));
    ASSERT_EQ(s.open(), 0);
    s.section();
    s.read();
    ASSERT_EQ(s.log->lines(), (std::vector<Bytes>{{0xFF, 0xFF, 0xFF}}));
    EXPECT_EQ(Bytes(s.proc->line, s.proc->line + 5), repeated(5, 0xFF));
}

TEST(ByteWiseDecoding, ReplicationRecordIsCountedOnEveryLineNumber) {
    Stream s(imgFile(bilevel(16, 3), {0x00, 0x00, 0xFF, 0x03, 0x02}));
    ASSERT_EQ(s.open(), 0);
    s.section();
    s.read();
    std::vector<std::uint16_t> lineNos;
    for (const RoutineCall& c : s.log->calls)
        if (c.kind == RoutineCall::Line) lineNos.push_back(c.lineNo);
    EXPECT_EQ(lineNos, (std::vector<std::uint16_t>{1, 2, 3}));
    // The third copy ended the image; the count it would have used up stays.
    EXPECT_EQ(s.proc->save.repeatCount, 1);
}

Bytes patternBytes(std::size_t n) {
    Bytes p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return p;
}

// patternLen x count wraps at 16 bits; the solid run after the copies must
// land where the wrapped product ends for the line to end with it.
struct WrapCase {
    const char* name;
    std::uint16_t width;
    std::uint16_t patternLen;
    std::uint8_t count;
    std::size_t copiedBytes;  // the product as it wraps
    std::uint8_t solidBytes;  // the black run that ends the line
};

class PatternProductWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(PatternProductWrap, CopiesTheWrappedProductAndGoesOn) {
    const WrapCase& c = GetParam();
    const Bytes pattern = patternBytes(c.patternLen);
    const std::size_t lineBytes = c.copiedBytes + c.solidBytes;
    Stream s(imgFile(indexed8(c.width, 1, c.patternLen), cat({{0x00, c.count}, pattern, {c.solidBytes}})));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.proc->lineBytes, lineBytes);
    s.section();
    s.read();
    Bytes expected;
    for (std::size_t j = 0; j < c.copiedBytes; ++j)
        expected.push_back(static_cast<std::uint8_t>(~pattern[j % c.patternLen]));
    expected.insert(expected.end(), c.solidBytes, 0xFF);
    EXPECT_EQ(s.log->lines(), std::vector<Bytes>{expected});
    EXPECT_EQ(tell(s), 18u + 2 + c.patternLen + 1);
}

INSTANTIATE_TEST_SUITE_P(ByteWiseDecoding, PatternProductWrap,
                         ::testing::Values(
                             // 300 x 255 = 76500 -> 10964 bytes: 36 whole copies and 164 bytes of a 37th.
                             WrapCase{"ToPartialLastCopy", 10964, 300, 0xFF, 10964, 1},
                             // 512 x 128 = 65536 wraps to 0: the first copy alone, and the next
                             // operation starts right after it.
                             WrapCase{"ToZeroWritesOneCopy", 513, 512, 0x80, 512, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// The format shows only in lineBytes: 24 bytes as 192 one-bit pixels,
// 24 eight-bit pixels or 8 RGB pixels decode alike.
struct FormatCase {
    const char* name;
    TestHeader header;
    std::uint32_t format;
    std::uint32_t headerBytes;
};

class SameBytesEveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SameBytesEveryFormat, GiveTheSameLines) {
    const FormatCase& c = GetParam();
    // Line 1 ends with a pattern copy at position 20 (no record there);
    // line 2 opens with a record and is delivered twice.
    const Bytes data = {0x03, 0x80, 0x03, 0x12, 0x34, 0x56, 0x00, 0x02, 0xC3, 0x3C, 0x8A, 0x00, 0x00,
                        0xAA, 0x55, 0x02, 0x00, 0x00, 0xFF, 0x02, 0x00, 0x04, 0x0F, 0xF0, 0x90};
    Stream s(imgFile(c.header, data));
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.proc->header.hdrFormat, c.format);
    ASSERT_EQ(s.proc->lineBytes, 24);
    s.section();
    s.read();
    const Bytes first = {0xFF, 0xFF, 0xFF, 0xED, 0xCB, 0xA9, 0x3C, 0xC3, 0x3C, 0xC3, 0,    0,
                         0,    0,    0,    0,    0,    0,    0,    0,    0x55, 0xAA, 0xFF, 0xFF};
    const Bytes second = {0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0, 0, 0, 0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0};
    EXPECT_EQ(s.log->lines(), (std::vector<Bytes>{first, second, second}));
    EXPECT_EQ(tell(s), c.headerBytes + data.size());
}

TestHeader rgb24(std::uint16_t width, std::uint16_t height) {
    TestHeader h = indexed8(width, height, 2);
    h.colourWord = 0;
    return h;
}

INSTANTIATE_TEST_SUITE_P(Formats, SameBytesEveryFormat,
                         ::testing::Values(FormatCase{"Bilevel", bilevel(192, 3, 2), FormatBilevel, 16},
                                           FormatCase{"Indexed8", indexed8(24, 3, 2), FormatIndexed8, 18},
                                           FormatCase{"Rgb24", rgb24(8, 3), FormatRgb24, 18}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
