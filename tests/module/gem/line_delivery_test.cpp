// SPDX-License-Identifier: MIT
// Line delivery: the routine calls of VwStreamRead, stop requests, vertical
// replication and the skipping of alternate lines, on both decoding paths.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/host_memory.h"
#include "support/img_file.h"

using namespace qftest;

namespace {

enum class Path { ByteWise, FourPlane };

std::string pathName(const ::testing::TestParamInfo<Path>& p) {
    return p.param == Path::ByteWise ? "ByteWise" : "FourPlane";
}

// Lines are told apart by an id of 1 to 15. Byte-wise: one-byte lines whose
// byte is the id. Four-plane: 4-byte lines in which every pixel is the id,
// each plane a single solid run.
struct Lines {
    Path path;

    TestHeader header(std::uint16_t height, std::uint16_t planes = 0) const {
        TestHeader h;
        h.height = height;
        h.width = 8;
        if (path == Path::FourPlane) {
            h.planes = planes == 0 ? 4 : planes;
        } else if (planes != 0) {
            h.planes = planes;  // nine words, odd colour word: 8 bits a pixel
            h.headerWords = 9;
            h.colourWord = 1;
        }
        return h;
    }

    std::uint32_t headerBytes(std::uint16_t planes = 0) const {
        return path == Path::ByteWise && planes != 0 ? 18u : 16u;
    }

    // One decoded line; a replication record first when `count` is given.
    Bytes coding(unsigned id, std::optional<std::uint8_t> count = {}) const {
        Bytes out;
        if (count) out = {0x00, 0x00, 0xFF, *count};
        if (path == Path::ByteWise) {
            out.insert(out.end(), {0x80, 0x01, static_cast<std::uint8_t>(~id)});
        } else {
            for (unsigned k = 0; k < 4; ++k) out.push_back((id >> k) & 1 ? 0x01 : 0x81);
        }
        return out;
    }

    Bytes expected(unsigned id, std::uint16_t planes = 0) const {
        if (path == Path::FourPlane) return Bytes(4, static_cast<std::uint8_t>(id * 0x11));
        return Bytes(planes == 0 ? 1 : 8, static_cast<std::uint8_t>(id));
    }
};

std::uint32_t codedSize(std::initializer_list<Bytes> parts) {
    return static_cast<std::uint32_t>(cat(parts).size());
}

std::vector<Bytes> lineIds(const Lines& l, std::initializer_list<unsigned> ids, std::uint16_t planes = 0) {
    std::vector<Bytes> out;
    for (unsigned id : ids) out.push_back(l.expected(id, planes));
    return out;
}

struct Opened {
    explicit Opened(Bytes file) : s(std::move(file)) {
        EXPECT_EQ(s.open(), 0);
        s.section();
        s.log->clear();
    }
    Stream s;
};

class LineDelivery : public ::testing::TestWithParam<Path> {
protected:
    Lines l{GetParam()};
};

TEST_P(LineDelivery, EachLineIsHandedOverThenSignalled) {
    Opened o(imgFile(l.header(3), cat({l.coding(1), l.coding(2), l.coding(3)})));
    Stream& s = o.s;
    EXPECT_EQ(s.read(), 0);
    using K = RoutineCall::Kind;
    std::vector<std::tuple<K, std::int32_t, std::int32_t, std::uint16_t>> seen;
    for (const RoutineCall& c : s.log->calls) seen.emplace_back(c.kind, c.a, c.b, c.lineNo);
    // lineNo already counts the line while it is handed over.
    EXPECT_EQ(seen, (decltype(seen){{K::Line, 0, 0, 1},
                                    {K::Signal, SignalLineDone, 0, 1},
                                    {K::Line, 0, 0, 2},
                                    {K::Signal, SignalLineDone, 0, 2},
                                    {K::Line, 0, 0, 3},
                                    {K::Signal, SignalImageDone, 0, 3}}));
    EXPECT_EQ(s.log->lines(), lineIds(l, {1, 2, 3}));
    EXPECT_EQ(s.proc->save.lineNo, 3);
    EXPECT_TRUE(s.log->userValuesIntact);

    // Over: a further call takes nothing and calls nothing.
    s.log->clear();
    const std::uint32_t at = tell(s);
    const std::size_t io = s.file.log.size();
    EXPECT_EQ(s.read(), 0);
    EXPECT_TRUE(s.log->calls.empty());
    EXPECT_EQ(tell(s), at);
    EXPECT_EQ(s.file.log.size(), io);
}

// lineNo at the height on entry (height 0 here): no byte taken, no read,
// no routine called, however often.
TEST_P(LineDelivery, ZeroHeightTakesNothingAndCallsNoRoutineEver) {
    Opened o(imgFile(l.header(0), cat({l.coding(1), l.coding(2)})));
    Stream& s = o.s;
    const std::uint32_t at = tell(s);
    const std::size_t io = s.file.log.size();
    EXPECT_EQ(s.read(), 0);
    EXPECT_EQ(s.read(), 0);
    EXPECT_TRUE(s.log->calls.empty());
    EXPECT_EQ(tell(s), at);
    EXPECT_EQ(s.file.log.size(), io);
}

TEST_P(LineDelivery, StopRequestEndsCallAfterThatLine) {
    Opened o(imgFile(l.header(3), cat({l.coding(1), l.coding(2), l.coding(3)})));
    Stream& s = o.s;
    std::size_t delivered = 0;  // the log is cleared between calls
    s.log->lineDoneAnswer = [&](std::size_t) { return ++delivered == 1 ? 1 : 0; };
    s.read();
    EXPECT_EQ(s.log->lines(), lineIds(l, {1}));
    EXPECT_EQ(s.proc->save.lineNo, 1);
    // The call stops between lines: the input stands at line 2's coding.
    EXPECT_EQ(tell(s), l.headerBytes() + codedSize({l.coding(1)}));
    s.log->clear();
    s.read();
    EXPECT_EQ(s.log->lines(), lineIds(l, {2, 3}));
    EXPECT_EQ(s.log->signals().back(), SignalImageDone);
}

// Only the low 16 bits of the answer to SignalLineDone ask for a stop.
TEST_P(LineDelivery, StopIsDecidedByLowSixteenBitsOfAnswer) {
    struct Answer {
        std::int32_t value;
        bool stops;
    };
    for (const Answer a :
         {Answer{0x10000, false}, Answer{0x7FFF0000, false}, Answer{INT32_MIN, false}, Answer{-65536, false},
          Answer{0x10001, true}, Answer{0x8000, true}, Answer{-1, true}}) {
        SCOPED_TRACE(a.value);
        Opened o(imgFile(l.header(3), cat({l.coding(1), l.coding(2), l.coding(3)})));
        Stream& s = o.s;
        s.log->lineDoneAnswer = [&](std::size_t) { return a.value; };
        s.read();
        EXPECT_EQ(s.log->lines().size(), a.stops ? 1u : 3u);
    }
}

// The do-nothing routine in the signal slot answers with the code itself:
// every call delivers exactly one line.
TEST_P(LineDelivery, DoNothingSignalRoutineGivesOneLinePerCall) {
    Opened o(imgFile(l.header(4), cat({l.coding(1), l.coding(2), l.coding(3), l.coding(4)})));
    Stream& s = o.s;
    api().setSoRtn(RtnIdSignal, nullptr, s.proc);
    for (unsigned call = 1; call <= 4; ++call) {
        SCOPED_TRACE(call);
        s.log->clear();
        EXPECT_EQ(s.read(), 0);
        EXPECT_EQ(s.log->lines(), lineIds(l, {call}));
        EXPECT_EQ(s.proc->save.lineNo, call);
        EXPECT_EQ(tell(s), l.headerBytes() + call * l.coding(1).size());
    }
    s.log->clear();
    const std::uint32_t at = tell(s);
    EXPECT_EQ(s.read(), 0);
    EXPECT_TRUE(s.log->calls.empty());
    EXPECT_EQ(tell(s), at);
}

TEST_P(LineDelivery, ReplicationCountGivesThatManyCopiesFromTwoOn) {
    struct Case {
        std::uint8_t count;
        std::size_t copies;
    };
    for (const auto& [count, copies] : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}}) {
        SCOPED_TRACE(count);
        const auto height = static_cast<std::uint16_t>(copies + 1);
        Opened o(imgFile(l.header(height), cat({l.coding(1, count), l.coding(2)})));
        Stream& s = o.s;
        s.read();
        std::vector<Bytes> expected(copies, l.expected(1));
        expected.push_back(l.expected(2));
        EXPECT_EQ(s.log->lines(), expected);
        EXPECT_EQ(s.proc->save.repeatCount, 0);
    }
}

// skipHalf set, halfToggle 0: decoded lines 1, 3 and 5 of seven are delivered.
TEST_P(LineDelivery, SkipHalfDeliversEveryOtherDecodedLine) {
    const Bytes coding = cat({l.coding(1), l.coding(2), l.coding(3), l.coding(4), l.coding(5), l.coding(6)});
    Opened o(imgFile(l.header(3), coding));
    Stream& s = o.s;
    s.proc->save.skipHalf = 1;
    s.read();
    EXPECT_EQ(s.log->lines(), lineIds(l, {1, 3, 5}));
    EXPECT_EQ(s.proc->save.lineNo, 3);
    EXPECT_EQ(s.proc->save.halfToggle, 1);
    EXPECT_EQ(tell(s), l.headerBytes() + 5 * l.coding(1).size());
}

// A halfToggle of 2, which only a restored save block can bring, flips
// between 2 and -1 and never reaches 0: no line is skipped.
TEST_P(LineDelivery, RestoredHalfToggleOfTwoSkipsNothing) {
    Opened o(imgFile(l.header(4), cat({l.coding(1), l.coding(2), l.coding(3), l.coding(4)})));
    Stream& s = o.s;
    s.proc->save.skipHalf = 1;
    api().streamTell(s.file.handle(), s.proc);
    ImgSave saved{};
    api().getData(&saved, s.proc);
    saved.halfToggle = 2;
    api().setData(&saved, s.proc);
    std::vector<std::int16_t> toggles;
    s.log->lineDoneAnswer = [&](std::size_t) {
        toggles.push_back(s.proc->save.halfToggle);
        return 0;
    };
    s.read();
    EXPECT_EQ(s.log->lines(), lineIds(l, {1, 2, 3, 4}));
    EXPECT_EQ(toggles, (std::vector<std::int16_t>{-1, 2, -1}));
    EXPECT_EQ(s.proc->save.halfToggle, 2);
}

// A stop request comes before owed copies; the count left over applies to
// the next line decoded.
TEST_P(LineDelivery, StopWithCopiesOwedCarriesCountToNextLine) {
    Opened o(imgFile(l.header(5), cat({l.coding(1, 3), l.coding(2), l.coding(3), l.coding(4)})));
    Stream& s = o.s;
    std::size_t delivered = 0;
    s.log->lineDoneAnswer = [&](std::size_t) { return ++delivered == 2 ? 1 : 0; };
    s.read();
    EXPECT_EQ(s.log->lines(), lineIds(l, {1, 1}));
    EXPECT_EQ(s.proc->save.repeatCount, 2);
    EXPECT_EQ(s.proc->save.halfToggle, 1);
    EXPECT_EQ(tell(s), l.headerBytes() + codedSize({l.coding(1, 3)}));
    s.log->clear();
    s.read();
    // As many lines in all as without the stop; only the copies moved.
    EXPECT_EQ(s.log->lines(), lineIds(l, {2, 2, 3}));
    EXPECT_EQ(s.log->signals().back(), SignalImageDone);
}

// The host guide's worked example: rows A, B with 3 copies, C, D in a
// picture of height 6. Only a host that stops while no copy is owed
// (repeatCount 1 or less) gets every row through stops. Id 0 marks a line
// decoded past the end of the data.
TEST_P(LineDelivery, StopsWhileCopiesAreOwedMoveOrLoseRows) {
    const Bytes file = imgFile(l.header(6), cat({l.coding(1), l.coding(2, 3), l.coding(3), l.coding(4)}));
    struct Case {
        std::string name;
        std::function<std::int32_t(const ImgProc&, std::size_t)> answer;  // after n lines
        std::initializer_list<unsigned> rows;
    };
    const Case cases[] = {
        {"never stops", [](const ImgProc&, std::size_t) { return 0; }, {1, 2, 2, 2, 3, 4}},
        {"stops once, right after the first B",
         [](const ImgProc&, std::size_t n) { return n == 2 ? 1 : 0; },
         {1, 2, 3, 3, 3, 4}},
        {"stops after every line", [](const ImgProc&, std::size_t) { return 1; }, {1, 2, 3, 4, 0, 0}},
        {"stops only when repeatCount is 1 or less",
         [](const ImgProc& p, std::size_t) { return p.save.repeatCount <= 1 ? 1 : 0; },
         {1, 2, 2, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(file);
        Stream& s = o.s;
        s.log->lineDoneAnswer = [&](std::size_t n) { return c.answer(*s.proc, n); };
        s.readAll();
        EXPECT_EQ(s.log->lines(), lineIds(l, c.rows));
    }
}

TEST_P(LineDelivery, ImageEndingWithCopiesOwedLeavesTheirCount) {
    Opened o(imgFile(l.header(3), cat({l.coding(1), l.coding(2, 3), l.coding(3)})));
    Stream& s = o.s;
    s.read();
    EXPECT_EQ(s.log->lines(), lineIds(l, {1, 2, 2}));
    EXPECT_EQ(s.log->signals(), (std::vector<std::int32_t>{SignalLineDone, SignalLineDone, SignalImageDone}));
    EXPECT_EQ(s.proc->save.repeatCount, 2);
    // Line 3 is never taken.
    EXPECT_EQ(tell(s), l.headerBytes() + codedSize({l.coding(1), l.coding(2, 3)}));
}

// With a stop after every line no copy is ever made: the count just sits in
// the record until a later record replaces it.
TEST_P(LineDelivery, DoNothingSignalRoutineNeverDeliversCopies) {
    Opened o(imgFile(l.header(4), cat({l.coding(1, 2), l.coding(2), l.coding(3, 0), l.coding(4)})));
    Stream& s = o.s;
    api().setSoRtn(RtnIdSignal, nullptr, s.proc);
    std::vector<std::uint16_t> counts;
    for (int call = 0; call < 4; ++call) {
        s.read();
        counts.push_back(s.proc->save.repeatCount);
    }
    EXPECT_EQ(s.log->lines(), lineIds(l, {1, 2, 3, 4}));
    EXPECT_EQ(counts, (std::vector<std::uint16_t>{2, 2, 0, 0}));
}

// Slots and user values are read afresh for every routine call: a host
// that installs other routines (and user values) while reading gets the
// following lines there.
TEST_P(LineDelivery, RoutinesInstalledWhileReadingTakeTheNextLines) {
    Opened o(imgFile(l.header(3), cat({l.coding(1), l.coding(2), l.coding(3)})));
    Stream& s = o.s;
    std::unique_ptr<RoutineLog> other;
    s.log->lineDoneAnswer = [&](std::size_t lines) {
        if (lines == 1) other = std::make_unique<RoutineLog>(s.proc);  // installs itself
        return 0;
    };
    s.read();
    EXPECT_EQ(s.log->lines(), lineIds(l, {1}));
    EXPECT_EQ(s.log->signals(), std::vector<std::int32_t>{SignalLineDone});
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->lines(), lineIds(l, {2, 3}));
    EXPECT_EQ(other->signals(), (std::vector<std::int32_t>{SignalLineDone, SignalImageDone}));
    EXPECT_TRUE(other->userValuesIntact);
}

INSTANTIATE_TEST_SUITE_P(Paths, LineDelivery, ::testing::Values(Path::ByteWise, Path::FourPlane), pathName);

// One decoded line (id 1) with count r before three plain ones (ids 2-4),
// by skipHalf and the halfToggle H before it. The paths differ only while
// lines are skipped and a count is set: the four-plane path keeps delivered
// and skipped lines alternating (8-plane halves), the byte-wise path does not.
struct ToggleCase {
    std::string name;
    std::int16_t skipHalf;
    std::int16_t halfToggle;
    std::uint8_t count;                         // 0: no record
    std::vector<unsigned> byteWise, fourPlane;  // ids delivered
};

class ReplicationAndSkipping : public ::testing::TestWithParam<std::tuple<ToggleCase, Path>> {};

TEST_P(ReplicationAndSkipping, FollowTheLineCompletionTable) {
    const auto& [c, path] = GetParam();
    const Lines l{path};
    const std::vector<unsigned>& ids = path == Path::ByteWise ? c.byteWise : c.fourPlane;
    std::vector<Bytes> coding = {c.count ? l.coding(1, c.count) : l.coding(1), l.coding(2), l.coding(3),
                                 l.coding(4)};
    // Exactly the lines expected: the image ends with the last of them.
    Opened o(imgFile(l.header(static_cast<std::uint16_t>(ids.size())),
                     cat({coding[0], coding[1], coding[2], coding[3]})));
    Stream& s = o.s;
    s.proc->save.skipHalf = c.skipHalf;
    s.proc->save.halfToggle = c.halfToggle;
    s.read();
    std::vector<Bytes> expected;
    for (unsigned id : ids) expected.push_back(l.expected(id));
    EXPECT_EQ(s.log->lines(), expected);
    EXPECT_EQ(s.log->signals().back(), SignalImageDone);
    std::uint32_t taken = 0;
    for (unsigned i = 0; i < ids.back(); ++i) taken += static_cast<std::uint32_t>(coding[i].size());
    EXPECT_EQ(tell(s), l.headerBytes() + taken);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplicationAndSkipping,
    ::testing::Combine(
        ::testing::Values(ToggleCase{"NoSkipH0", 0, 0, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
                          ToggleCase{"NoSkipH1", 0, 1, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
                          ToggleCase{"NoSkipH0Count2", 0, 0, 2, {1, 1, 2, 3, 4}, {1, 1, 2, 3, 4}},
                          ToggleCase{"NoSkipH1Count2", 0, 1, 2, {1, 1, 2, 3, 4}, {1, 1, 2, 3, 4}},
                          ToggleCase{"SkipH0", 1, 0, 0, {1, 3}, {1, 3}},
                          // Delivered twice. Byte-wise: toggle back at 0, the next is delivered
                          // too. Four-plane: toggle left at 1, the next is skipped.
                          ToggleCase{"SkipH0Count2", 1, 0, 2, {1, 1, 2, 4}, {1, 1, 3}},
                          ToggleCase{"SkipH1", 1, 1, 0, {2, 4}, {2, 4}},
                          // Byte-wise: skipped twice, toggle left at 1, the next skipped as well.
                          // Four-plane: skipped once, its count dropped, toggle at 0.
                          ToggleCase{"SkipH1Count2", 1, 1, 2, {3}, {2, 4}}),
        ::testing::Values(Path::ByteWise, Path::FourPlane)),
    [](const auto& p) {
        return std::get<0>(p.param).name +
               (std::get<1>(p.param) == Path::ByteWise ? "_ByteWise" : "_FourPlane");
    });

// An 8-plane file sets skipHalf at open. Four-plane path: two decoded lines
// per scan line (planes 0-3, planes 4-7). Byte-wise path (nine header words):
// one decoded line per scan line.
struct EightPlaneCase {
    std::string name;
    Path path;
    bool record;  // count 2 before the first scan line
    std::vector<unsigned> ids;
};

class EightPlaneFile : public ::testing::TestWithParam<EightPlaneCase> {};

TEST_P(EightPlaneFile, DeliversHalvesAsCompletionDecides) {
    const EightPlaneCase& c = GetParam();
    const Lines l{c.path};
    Bytes coding;
    // Scan line n: four-plane halves n (planes 0-3) and n + 8 (planes 4-7);
    // byte-wise the line id is n.
    for (unsigned n = 1; n <= 6; ++n) {
        const bool first = n == 1 && c.record;
        if (c.path == Path::FourPlane) {
            coding = cat({coding, first ? l.coding(n, 2) : l.coding(n), l.coding(n + 8)});
        } else {
            Bytes line = {0x80, 0x08};
            line.insert(line.end(), 8, static_cast<std::uint8_t>(~n));
            coding = cat({coding, first ? cat({{0x00, 0x00, 0xFF, 0x02}, line}) : line});
        }
    }
    Opened o(imgFile(l.header(static_cast<std::uint16_t>(c.ids.size()), 8), coding));
    Stream& s = o.s;
    ASSERT_EQ(s.proc->save.skipHalf, 1);
    ASSERT_EQ(s.proc->save.halfToggle, 0);
    s.read();
    std::vector<Bytes> expected;
    for (unsigned id : c.ids) expected.push_back(l.expected(id, 8));
    EXPECT_EQ(s.log->lines(), expected);
    EXPECT_EQ(s.log->signals().back(), SignalImageDone);
}

INSTANTIATE_TEST_SUITE_P(
    Files, EightPlaneFile,
    ::testing::Values(EightPlaneCase{"FourPlaneWithoutRecord", Path::FourPlane, false, {1, 2, 3}},
                      // Planes 0-3 of scan line 1 twice, then planes 0-3 of every scan line.
                      EightPlaneCase{"FourPlaneWithRecord", Path::FourPlane, true, {1, 1, 2, 3, 4}},
                      EightPlaneCase{"ByteWiseWithoutRecord", Path::ByteWise, false, {1, 3, 5}},
                      EightPlaneCase{"ByteWiseWithRecord", Path::ByteWise, true, {1, 1, 2, 4, 6}}),
    [](const auto& p) { return p.param.name; });

}  // namespace
