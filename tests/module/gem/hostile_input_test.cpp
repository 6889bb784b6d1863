// SPDX-License-Identifier: MIT
// Codings that would make a naive decoder write past its line buffer: huge
// pattern runs, positions that wrap at 65536, runs across the buffer's end.
// The module must take exactly the bytes the coding says, deliver what an
// unbounded decoder delivers, leave inside its buffer exactly what that
// decoder leaves there, and allocate nothing while it reads. The reference
// is tests/support/reference_decoder.h; a randomized run compares the two on
// many small streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "support/host_memory.h"
#include "support/img_file.h"
#include "support/reference_decoder.h"

using namespace qftest;

namespace {

std::size_t headerBytes(const TestHeader& h) { return h.colourWord ? 18 : 16; }

// The module on `data` beside the reference decoder, both driven call by
// call and compared after each.
class Twin {
public:
    Twin(const TestHeader& h, const Bytes& data)
        : s_(imgFile(h, data)), header_(headerBytes(h)), data_(data) {}

    // Opens the stream; false when it could not be opened.
    bool open() {
        if (s_.open() != 0) return false;
        s_.section();
        s_.log->clear();
        return true;
    }

    Stream& stream() { return s_; }
    ImgProc& proc() { return *s_.proc; }
    std::uint32_t bound() const { return std::min<std::uint32_t>(s_.proc->lineCapacity, 65536); }

    // Builds the reference from the record as it stands now (after any
    // change a test makes to it) and the buffer's present contents.
    ReferenceDecoder& model() {
        if (!model_) {
            const ImgProc& p = *s_.proc;
            model_.emplace(ReferenceDecoder::Setup::fromRecord(p), data_);
            std::copy(p.line, p.line + bound(), model_->mem.begin());
            model_->lineNo = p.save.lineNo;
            model_->repeatCount = p.save.repeatCount;
        }
        return *model_;
    }

    void answerLineDone(std::function<std::int32_t(std::size_t)> answer) {
        s_.log->lineDoneAnswer = answer;
        model().lineDoneAnswer = answer;
    }

    void useDoNothingSignal() {
        api().setSoRtn(RtnIdSignal, nullptr, s_.proc);
        model().dummySignal = true;
    }

    // One read on each; every difference is reported.
    void readAndCompare() {
        ReferenceDecoder& m = model();
        s_.log->clear();
        m.calls.clear();
        const MemoryCounts before = hostmem::counts();
        EXPECT_EQ(s_.read(), 0);
        m.read();
        const MemoryCounts after = hostmem::counts();
        EXPECT_EQ(after.allocs, before.allocs) << "allocation while reading";
        EXPECT_EQ(after.sizes.size(), before.sizes.size()) << "allocation attempt while reading";
        EXPECT_EQ(after.locks, before.locks);
        EXPECT_EQ(after.unlocks, before.unlocks);
        EXPECT_EQ(after.frees, before.frees);

        std::vector<ModelCall> seen;
        for (const RoutineCall& c : s_.log->calls) {
            if (c.kind == RoutineCall::Line) {
                seen.push_back({true, 0, c.lineNo, c.line});
            } else {
                EXPECT_EQ(c.kind, RoutineCall::Signal);
                EXPECT_EQ(c.b, 0);
                seen.push_back({false, c.a, c.lineNo, {}});
            }
        }
        EXPECT_EQ(seen.size(), m.calls.size());
        for (std::size_t i = 0; i < std::min(seen.size(), m.calls.size()); ++i) {
            if (seen[i] == m.calls[i]) continue;
            ADD_FAILURE() << "routine call " << i << " differs: " << describe(seen[i]) << " vs reference "
                          << describe(m.calls[i]);
            break;
        }
        EXPECT_EQ(tell(s_), m.position(header_)) << "bytes taken differ";
        EXPECT_EQ(s_.proc->save.lineNo, m.lineNo);
        EXPECT_EQ(s_.proc->save.repeatCount, m.repeatCount);
        EXPECT_EQ(s_.proc->save.halfToggle, m.halfToggle);
        const std::uint8_t* line = s_.proc->line;
        const auto mismatch = std::mismatch(line, line + bound(), m.mem.begin());
        EXPECT_EQ(mismatch.first, line + bound())
            << "line buffer differs first at byte " << (mismatch.first - line) << " of " << bound();
        EXPECT_TRUE(s_.log->userValuesIntact);
    }

    // Reads until the image is over (at most `maxCalls`), then once more.
    void readAllAndCompare(std::size_t maxCalls) {
        for (std::size_t n = 0; n < maxCalls && s_.proc->save.lineNo < s_.proc->header.hdrHeight; ++n) {
            readAndCompare();
            if (::testing::Test::HasFailure()) return;
        }
        readAndCompare();
    }

private:
    static std::string describe(const ModelCall& c) {
        std::ostringstream out;
        if (c.isLine) {
            out << "line at lineNo " << c.lineNo << " (" << c.line.size() << " bytes)";
        } else {
            out << "signal " << c.code << " at lineNo " << c.lineNo;
        }
        return out.str();
    }

    Stream s_;
    std::size_t header_;
    Bytes data_;
    std::optional<ReferenceDecoder> model_;
};

TestHeader planar(std::uint16_t width, std::uint16_t height, std::uint16_t patternLen) {
    TestHeader h = bilevel(width, height, patternLen);
    h.planes = 4;
    return h;
}

TestHeader nineWords(std::uint16_t width, std::uint16_t height, std::uint16_t patternLen,
                     std::uint16_t colour) {
    TestHeader h = bilevel(width, height, patternLen);
    h.planes = 3;
    h.headerWords = 9;
    h.colourWord = colour;
    return h;
}

// Deterministic filler bytes.
Bytes noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Solid runs (setting) that advance a position by exactly `n`.
Bytes solidRuns(std::uint32_t n, std::uint32_t unit = 1) {
    Bytes out;
    for (std::uint32_t groups = n / unit; groups != 0;) {
        const std::uint32_t step = std::min<std::uint32_t>(groups, 127);
        out.push_back(static_cast<std::uint8_t>(step));
        groups -= step;
    }
    return out;
}

Bytes pattern(std::uint8_t count, std::size_t len, std::uint32_t seed) {
    return cat({{0x00, count}, noise(len, seed)});
}

TEST(HostileInput, LongestPatternRunInSmallestBuffer) {
    // patternLen 257 x 255 = 65535 positions; 257 x 1 x 31 asks for 7967
    // bytes, so the buffer is the 8192 minimum.
    Twin t(bilevel(248, 1, 257), cat({pattern(255, 257, 1), {0x80, 0x1F}, noise(31, 2)}));
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.proc().lineBytes, 31);
    ASSERT_EQ(t.proc().lineCapacity, 8192u);
    ASSERT_EQ(hostmem::blockSize(t.proc().lineHandle), 8192u);
    t.readAllAndCompare(2);
}

TEST(HostileInput, PatternRunWrappingOntoTheLineStart) {
    // From position 5 the 65535 positions end at 65539, i.e. 0 to 3, and
    // the line goes on from position 4.
    Twin t(bilevel(248, 1, 257), cat({{0x05}, pattern(255, 257, 3), {0x1B}}));
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.proc().lineCapacity, 8192u);
    t.readAllAndCompare(2);
}

// Solid runs whose positions wrap past 65535 several times before a line of
// 65535 bytes is complete (it is only when a run ends exactly at 65535).
Bytes wrappingSolidLine(std::uint32_t seed, unsigned wraps, std::uint32_t pos = 0) {
    std::mt19937 rng(seed);
    Bytes out;
    for (unsigned w = 0; w < wraps;) {
        auto n = static_cast<std::uint8_t>(1 + rng() % 127);
        if (pos + n == 65535) n = n == 127 ? 126 : static_cast<std::uint8_t>(n + 1);
        out.push_back(static_cast<std::uint8_t>(rng() % 2 ? n : 0x80 | n));
        pos += n;
        if (pos >= 65536) {
            pos -= 65536;
            ++w;
        }
    }
    const Bytes rest = solidRuns(65535 - pos);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

struct WrapCase {
    std::string name;
    std::uint16_t patternLen;  // 0: buffer of 65535, position 65535 outside; 1: all of it inside
    std::uint32_t capacity;
};

class WrappingPositions : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrappingPositions, KeepOnlyWhatAnUnboundedDecoderKeeps) {
    const WrapCase& c = GetParam();
    const Bytes data =
        cat({wrappingSolidLine(11, 3), {0x80, 0x03, 0x01, 0x02, 0x03}, wrappingSolidLine(12, 1, 3)});
    Twin t(nineWords(65534, 2, c.patternLen, 1), data);
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.proc().lineBytes, 65535);
    ASSERT_EQ(t.proc().lineCapacity, c.capacity);
    t.readAllAndCompare(3);
}

INSTANTIATE_TEST_SUITE_P(Buffers, WrappingPositions,
                         ::testing::Values(WrapCase{"BufferOfLineBytes", 0, 65535},
                                           WrapCase{"BufferPastLastPosition", 1, 65536}),
                         [](const auto& p) { return p.param.name; });

// Width 21845 at 24 bits a pixel: lineBytes wraps to 0, so every operation
// is a line, however much it writes.
TEST(HostileInput, ZeroLineBytesWithOversizedOperations) {
    const Bytes data = cat({pattern(255, 300, 5),
                            {0x7F},
                            {0x80, 0xFF},
                            noise(255, 6),
                            pattern(1, 300, 7),
                            {0x00, 0x00, 0xFF, 0x02},
                            pattern(219, 300, 8)});
    Twin t(nineWords(21845, 7, 300, 0), data);
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.proc().header.hdrFormat, FormatRgb24);
    ASSERT_EQ(t.proc().lineBytes, 0);
    t.readAllAndCompare(8);
}

// patternLen 0 sizes the buffer by lineBytes alone; the last run of the
// line reaches past it.
struct ZeroPatternCase {
    std::string name;
    TestHeader header;
    Bytes data;
};

class ZeroPatternLength : public ::testing::TestWithParam<ZeroPatternCase> {};

TEST_P(ZeroPatternLength, BufferOfLineBytesHoldsWritesAtItsEnd) {
    const ZeroPatternCase& c = GetParam();
    Twin t(c.header, c.data);
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.proc().lineBytes, 10000);
    ASSERT_EQ(t.proc().lineCapacity, 10000u);
    t.readAllAndCompare(3);
}

INSTANTIATE_TEST_SUITE_P(Paths, ZeroPatternLength,
                         ::testing::Values(ZeroPatternCase{"ByteWise", nineWords(10000, 2, 0, 1),
                                                           cat({{0x00, 0x09},
                                                                solidRuns(9990),
                                                                {0x00, 0xFF, 0xFF},
                                                                {0x80, 0xFF},
                                                                noise(255, 9),
                                                                solidRuns(9700),
                                                                {0x7F}})},
                                           // Twenty runs of 508 bytes a plane: the last one ends at 10160.
                                           ZeroPatternCase{"FourPlane", planar(20000, 1, 0),
                                                           cat({{0x00, 0x04},
                                                                Bytes(20, 0x7F),
                                                                Bytes(20, 0xFF),
                                                                {0x00, 0x00, 0xFF, 0x01},
                                                                Bytes(20, 0x7F),
                                                                {0x80, 0xFF},
                                                                noise(255, 10),
                                                                Bytes(18, 0xFF)})}),
                         [](const auto& p) { return p.param.name; });

TEST(HostileInput, FourPlanePatternLongerThanAnyPatternBuffer) {
    // 4000-byte patterns: 12000 groups (48000 bytes, past the 32000-byte
    // buffer), then 20000 groups, which wrap and leave only the last 16384;
    // in line 2, 1020000 groups after a replication record.
    const Bytes data = cat({pattern(3, 4000, 21),
                            pattern(5, 4000, 22),
                            {0x01, 0x81},
                            {0x00, 0x00, 0xFF, 0x03},
                            pattern(255, 4000, 25),
                            pattern(1, 4000, 24),
                            {0x01, 0x01}});
    Twin t(planar(8, 2, 4000), data);
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.proc().lineCapacity, 32000u);
    t.readAllAndCompare(3);
}

TEST(HostileInput, LongestFourPlanePatternWithLargestCount) {
    // 65535 x 255 groups: every byte of the buffer is written many times over.
    Twin t(planar(8, 1, 65535), cat({pattern(255, 65535, 31), {0x01, 0x81, 0x00, 0x01}, noise(65535, 32)}));
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.proc().lineCapacity, 65536u);  // the rule asks 262140: held to 65536
    t.readAllAndCompare(2);
}

TEST(HostileInput, LongestBytePatternWithLargestCountWritesOneCopy) {
    // 65535 x 255 wraps to 65281, less than patternLen: one copy only.
    Twin t(bilevel(32, 2, 65535), cat({pattern(255, 65535, 41), {0x00, 0x01}, noise(65535, 42)}));
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.proc().lineCapacity, 65536u);  // the rule asks 8 x 65535: held to 65536
    t.readAllAndCompare(3);
}

// patternLen x height x lineBytes wraps to 0 in 32 bits, so the buffer is
// no larger than a line: 8192 bytes (byte-wise) or 32768 (four-plane). The
// first pattern copy crosses the buffer's end; later copies pass 65535 and
// wrap into the buffer's start, and the line goes on after them.
TEST(HostileInput, PatternCopiesCrossBufferEndAndWrapIntoIt) {
    // 20000 x 32768 x 8192 = 1250 x 2^32.
    const Bytes line = cat({solidRuns(8000), pattern(3, 20000, 51), solidRuns(8192 - 2464)});
    Twin t(bilevel(65535, 32768, 20000), cat({line, noise(100, 52)}));
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.proc().lineBytes, 8192);
    ASSERT_EQ(t.proc().lineCapacity, 8192u);
    t.answerLineDone([](std::size_t) { return 1; });
    t.readAndCompare();
    EXPECT_EQ(tell(t.stream()), 16u + line.size());
    t.readAndCompare();
}

TEST(HostileInput, FourPlanePatternCopiesCrossBufferEndAndWrapIntoIt) {
    // 3000 x 32768 x 32768 = 750 x 2^32. Plane 0: groups up to byte 30000,
    // then 15000 pattern groups (the first copy ends at byte 42000) that
    // wrap and end at byte 24464; runs finish the row.
    const Bytes plane0 = cat({solidRuns(30000, 4), pattern(5, 3000, 61), solidRuns(32768 - 24464, 4)});
    const Bytes plane = solidRuns(32768, 4);
    Twin t(planar(65535, 32768, 3000), cat({plane0, plane, plane, plane, noise(64, 62)}));
    ASSERT_TRUE(t.open());
    ASSERT_EQ(t.proc().lineBytes, 32768);
    ASSERT_EQ(t.proc().lineCapacity, 32768u);
    t.answerLineDone([](std::size_t) { return 1; });
    t.readAndCompare();
    EXPECT_EQ(tell(t.stream()), 16u + plane0.size() + 3 * plane.size());
    t.readAndCompare();
}

// Lines exactly as long as the buffer: operations that end just before,
// exactly at, one past and well past its end, for each kind of write.
struct EndCase {
    std::string name;
    std::uint32_t start;  // position reached with solid runs first
    Bytes op;
};

class BufferEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(BufferEnd, OperationsMeetingTheEndWriteOnlyInside) {
    const EndCase& c = GetParam();
    for (const bool fourPlane : {false, true}) {
        SCOPED_TRACE(fourPlane ? "four-plane" : "byte-wise");
        // Byte-wise 8192 bytes a line, four-plane 32768 (start and run in
        // groups of 4); one line's worth of buffer either way.
        const std::uint32_t unit = fourPlane ? 4 : 1;
        const std::uint32_t lineBytes = fourPlane ? 32768 : 8192;
        const std::uint32_t start = lineBytes - (8192 - c.start) * unit;
        Bytes row = cat({solidRuns(start, unit), c.op});
        if (fourPlane)
            row = cat({row, solidRuns(lineBytes, 4), solidRuns(lineBytes, 4), solidRuns(lineBytes, 4)});
        Twin t(fourPlane ? planar(65535, 1, 1) : bilevel(65535, 1, 1), cat({row, noise(16, 71)}));
        ASSERT_TRUE(t.open());
        ASSERT_EQ(t.proc().lineBytes, lineBytes);
        ASSERT_EQ(t.proc().lineCapacity, lineBytes);
        t.readAllAndCompare(2);
        EXPECT_EQ(tell(t.stream()), 16u + row.size());
    }
}

Bytes withData(Bytes op, std::size_t n) { return cat({op, noise(n, 72)}); }

INSTANTIATE_TEST_SUITE_P(Cases, BufferEnd,
                         ::testing::Values(EndCase{"SolidEndingBeforeEnd", 8100, {0x5B, 0x01}},
                                           EndCase{"SolidEndingAtEnd", 8100, {0x5C}},
                                           EndCase{"SolidEndingOnePast", 8100, {0x5D}},
                                           EndCase{"ClearingSolidEndingOnePast", 8100, {0xDD}},
                                           EndCase{"SolidCrossingEnd", 8100, {0x7F}},
                                           EndCase{"LiteralEndingAtEnd", 8000, withData({0x80, 192}, 192)},
                                           EndCase{"LiteralEndingOnePast", 8000, withData({0x80, 193}, 193)},
                                           EndCase{"LiteralCrossingEnd", 8000, withData({0x80, 255}, 255)},
                                           EndCase{"PatternEndingAtEnd", 8000, withData({0x00, 192}, 1)},
                                           EndCase{"PatternEndingOnePast", 8000, withData({0x00, 193}, 1)},
                                           EndCase{"PatternCrossingEnd", 8000, withData({0x00, 255}, 1)}),
                         [](const auto& p) { return p.param.name; });

// Random operation streams on small lines, both paths, every format,
// against the reference: lines, routine calls, bytes taken, record fields
// and the whole buffer after every call.
class OperationStream {
public:
    OperationStream(std::mt19937& rng, std::uint16_t patternLen) : rng_(rng), patternLen_(patternLen) {}

    Bytes make(std::size_t ops) {
        Bytes out;
        for (std::size_t i = 0; i < ops; ++i) {
            switch (pick(10)) {
                case 0:
                case 1:
                case 2:  // short solid run
                    out.push_back(static_cast<std::uint8_t>((pick(2) ? 0x80 : 0) | (1 + pick(8))));
                    break;
                case 3: {  // any solid run
                    const std::uint32_t op = 1 + pick(255);
                    out.push_back(static_cast<std::uint8_t>(op == 0x80 ? 0x81 : op));
                    break;
                }
                case 4:
                case 5: {  // literal
                    const auto n =
                        static_cast<std::uint8_t>(pick(4) == 0 ? 0 : 1 + pick(pick(8) == 0 ? 255 : 8));
                    out.insert(out.end(), {0x80, n});
                    add(out, n);
                    break;
                }
                case 6:
                case 7: {  // pattern
                    const auto n = static_cast<std::uint8_t>(pick(8) == 0 ? pick(256) : pick(5));
                    out.insert(out.end(), {0x00, n});
                    add(out, patternLen_);
                    break;
                }
                case 8:  // replication record, or something like one
                    out.insert(out.end(), {0x00, 0x00});
                    if (pick(4) == 0) {
                        out.push_back(static_cast<std::uint8_t>(pick(255)));
                    } else {
                        out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(pick(5))});
                    }
                    break;
                default:  // any byte at all
                    out.push_back(static_cast<std::uint8_t>(pick(256)));
            }
        }
        return out;
    }

private:
    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    void add(Bytes& out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(rng_()));
    }
    std::mt19937& rng_;
    std::uint16_t patternLen_;
};

TEST(HostileInput, RandomOperationStreamsMatchTheReference) {
    std::mt19937 rng(20261222);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    for (int iteration = 0; iteration < 1500; ++iteration) {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        const auto height = static_cast<std::uint16_t>(pick(7));
        const std::uint16_t patternLen =
            static_cast<std::uint16_t>(pick(10) == 0 ? 300 + pick(400) : pick(6));
        TestHeader h;
        switch (pick(4)) {
            case 0: h = bilevel(static_cast<std::uint16_t>(pick(200)), height, patternLen); break;
            case 1: h = planar(static_cast<std::uint16_t>(pick(60)), height, patternLen); break;
            case 2: h = nineWords(static_cast<std::uint16_t>(pick(30)), height, patternLen, 1); break;
            default: h = nineWords(static_cast<std::uint16_t>(pick(12)), height, patternLen, 0); break;
        }
        if (pick(4) == 0) h.planes = 8;  // skipHalf from open
        OperationStream ops(rng, patternLen);
        const Bytes data = ops.make(pick(60));
        Twin t(h, data);
        ASSERT_TRUE(t.open());
        if (pick(5) == 0) t.proc().save.halfToggle = static_cast<std::int16_t>(pick(3));
        if (pick(8) == 0) t.proc().save.skipHalf = static_cast<std::int16_t>(1 - t.proc().save.skipHalf);
        if (pick(10) == 0) {
            t.useDoNothingSignal();
        } else {
            std::vector<std::int32_t> answers(64);
            for (auto& a : answers) {
                const std::int32_t choices[] = {0, 0, 0, 0, 1, 0x10000, 0x20003, -1};
                a = choices[pick(8)];
            }
            t.answerLineDone([answers](std::size_t lines) { return answers[lines % answers.size()]; });
        }
        t.readAllAndCompare(40);
        if (::testing::Test::HasFailure()) return;
    }
}

// The same against lines that reach the end of the buffer: the first line
// starts a few hundred bytes short of it, the rest of the stream is random.
TEST(HostileInput, RandomOperationsAtTheBufferEndMatchTheReference) {
    std::mt19937 rng(8192);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    for (int iteration = 0; iteration < 300; ++iteration) {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        // patternLen 1 with one line, or 0 with several: either way the
        // buffer is the larger of 8192 and lineBytes.
        const bool patterned = pick(2) == 0;
        const std::uint16_t patternLen = patterned ? 1 : 0;
        const auto height = static_cast<std::uint16_t>(patterned ? 1 : 1 + pick(4));
        TestHeader h;
        switch (pick(3)) {
            case 0: h = bilevel(65535, height, patternLen); break;
            case 1: h = planar(65535, height, patternLen); break;
            default:
                h = nineWords(static_cast<std::uint16_t>(8000 + pick(192)), height, patternLen, 1);
                break;
        }
        const bool fourPlane = h.planes == 4;
        const std::uint32_t lineBytes = fourPlane            ? 32768
                                        : h.headerWords == 9 ? h.width + (h.width % 8 != 0)
                                                             : 8192;
        const std::uint32_t unit = fourPlane ? 4 : 1;
        const std::uint32_t start = (lineBytes - 1 - pick(700)) / unit * unit;
        OperationStream ops(rng, patternLen);
        const Bytes data = cat({solidRuns(start, unit), ops.make(20 + pick(60))});
        Twin t(h, data);
        ASSERT_TRUE(t.open());
        ASSERT_EQ(t.proc().lineBytes, lineBytes);
        ASSERT_EQ(t.proc().lineCapacity, std::max<std::uint32_t>(lineBytes, 8192));
        t.readAllAndCompare(8);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
