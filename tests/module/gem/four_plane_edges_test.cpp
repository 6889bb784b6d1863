// SPDX-License-Identifier: MIT
// Four-plane lines at their edges: rows that end at different places past
// lineBytes, pattern runs that carry a row far past the line or wrap it
// back into it, the buffer's end inside a group, 2 to 8 planes, wide lines,
// short runs across input blocks. Lines, the bytes taken and every byte of
// the buffer against the reference decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/img_file.h"
#include "support/reference_decoder.h"

namespace qftest {
namespace {

constexpr std::uint32_t kHeaderBytes = 16;

// Codings of plane rows: a group is one byte of plane data.
Bytes solid(bool set, unsigned groups) { return {static_cast<std::uint8_t>((set ? 0x00 : 0x80) | groups)}; }
Bytes literal(std::mt19937& rng, unsigned groups) {
    Bytes out = {0x80, static_cast<std::uint8_t>(groups)};
    for (unsigned i = 0; i < groups; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    return out;
}
Bytes pattern(std::mt19937& rng, std::uint8_t count, std::uint16_t patternLen) {
    Bytes out = {0x00, count};
    for (unsigned i = 0; i < patternLen; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    return out;
}
// `rows` literal rows in file order, row k of groups(k) groups.
template <class Groups>
Bytes literalRows(std::mt19937& rng, unsigned rows, Groups groups) {
    Bytes out;
    for (unsigned row = 0; row < rows; ++row) out = cat({out, literal(rng, groups(row))});
    return out;
}
struct Picture {
    TestHeader header;
    std::uint32_t capacity = 0;  // a smaller buffer than open took (0: as taken)
    Bytes data;
};

Picture picture(std::uint16_t planes, std::uint16_t width, std::uint16_t height, std::uint16_t patternLen = 1,
                std::uint32_t capacity = 0) {
    Picture p{bilevel(width, height, patternLen), capacity, {}};
    p.header.planes = planes;
    return p;
}

// Narrow rows (under 64 groups: their short runs are merged as whole
// blocks at multiples of 16), one line a run: row `lead` of the line (0 to
// 3) is `lead` literal groups, so that the run begins at every offset in
// its block, then the run, then literal groups up to the row's end.
using Runs = std::vector<std::pair<Bytes, unsigned>>;  // a run's coding, its groups
Picture narrowRows(std::mt19937& rng, std::uint16_t width, std::uint16_t patternLen, const Runs& runs) {
    Picture p = picture(4, width, static_cast<std::uint16_t>(runs.size()), patternLen);
    const unsigned groups = (width + 7u) / 8;
    for (const auto& [run, runGroups] : runs)
        for (unsigned lead = 0; lead < 4; ++lead) {
            const unsigned rest = groups - std::min(groups, lead + runGroups);
            p.data = cat({p.data, lead != 0 ? literal(rng, lead) : Bytes{}, run,
                          rest != 0 ? literal(rng, rest) : Bytes{}});
        }
    return p;
}

// Pattern runs of `copies` copies each, in narrow rows.
Picture patternRuns(std::mt19937& rng, std::uint16_t width, std::uint16_t patternLen,
                    std::initializer_list<unsigned> copies) {
    Runs runs;
    for (const unsigned n : copies)
        runs.push_back({pattern(rng, static_cast<std::uint8_t>(n), patternLen), patternLen * n});
    return narrowRows(rng, width, patternLen, runs);
}

// Decodes the picture with the module and the reference, from the same
// buffer contents (bytes left over from an earlier picture), and compares
// the lines, the bytes taken and the whole buffer.
void expectAsReference(const Picture& pic) {
    Stream s(imgFile(pic.header, pic.data));
    ASSERT_EQ(s.open(), 0);
    s.section();
    ImgProc& p = *s.proc;
    const std::uint32_t taken = std::min<std::uint32_t>(p.lineCapacity, 65536);
    if (pic.capacity != 0) {
        ASSERT_LE(pic.capacity, p.lineCapacity);
        ASSERT_GE(pic.capacity, p.lineBytes);
        p.lineCapacity = pic.capacity;
    }
    const std::uint32_t bound = std::min<std::uint32_t>(p.lineCapacity, 65536);
    // Added bits only: those of planes a file does not give stay set.
    for (std::uint32_t i = 0; i < taken; ++i) p.line[i] = static_cast<std::uint8_t>(p.line[i] | (i * 7 + 1));
    const Bytes pastBound(p.line + bound, p.line + taken);

    ReferenceDecoder model(ReferenceDecoder::Setup::fromRecord(p), pic.data);
    std::copy(p.line, p.line + bound, model.mem.begin());
    s.log->clear();
    s.readAll(64);
    model.readAll(64);

    const std::vector<Bytes> lines = s.log->lines();
    ASSERT_EQ(lines.size(), pic.header.height);
    EXPECT_EQ(lines, model.deliveredLines());
    EXPECT_EQ(tell(s), model.position(kHeaderBytes)) << "bytes taken differ";
    const auto differs = std::mismatch(p.line, p.line + bound, model.mem.begin());
    EXPECT_EQ(differs.first, p.line + bound)
        << "line buffer differs first at byte " << (differs.first - p.line) << " of " << bound;
    EXPECT_EQ(Bytes(p.line + bound, p.line + taken), pastBound) << "written at or past the bound";
}

struct RowCase {
    std::string name;
    Picture (*make)(std::mt19937&);
};

class FourPlaneEdges : public ::testing::TestWithParam<RowCase> {};

TEST_P(FourPlaneEdges, MatchTheReference) {
    std::mt19937 rng(20261223);
    expectAsReference(GetParam().make(rng));
}

// Width 200: lineBytes 100, 25 groups a row.
INSTANTIATE_TEST_SUITE_P(
    Cases, FourPlaneEdges,
    ::testing::Values(
        // Rows ending 0, 3, 40 and 200 groups past the line: the line is
        // made of all four rows, then of three, two and one.
        RowCase{"RowsEndingAtDifferentPlaces",
                [](std::mt19937& r) {
                    Picture p = picture(4, 200, 2);
                    const Bytes line = cat({literal(r, 25), cat({solid(true, 20), literal(r, 8)}),
                                            cat({literal(r, 10), solid(false, 55)}),
                                            cat({solid(true, 24), literal(r, 201)})});
                    // The second line's rows end in the opposite order.
                    p.data = cat({line, cat({solid(false, 24), literal(r, 201)}),
                                  cat({literal(r, 10), solid(true, 55)}),
                                  cat({solid(false, 20), literal(r, 8)}), literal(r, 25)});
                    return p;
                }},
        // Rows of 3 to 17 groups, shorter and longer than a 16-byte block.
        RowCase{"RowsShorterThanABlock",
                [](std::mt19937& r) {
                    Picture p = picture(4, 24, 3);
                    p.data = literalRows(r, 3 * 4, [](unsigned row) { return 3 + 4 * (row % 4) + row / 4; });
                    return p;
                }},
        // Pattern runs that take their row far past the line, at the row's
        // start and after other runs, with short rows after them.
        RowCase{"PatternRunsFarPastTheLine",
                [](std::mt19937& r) {
                    Picture p = picture(4, 200, 2, 16);
                    // The second line's last row reaches 2048 groups: the
                    // buffer's end.
                    p.data = cat({cat({literal(r, 10), pattern(r, 200, 16)}), pattern(r, 255, 16),
                                  literal(r, 25), cat({literal(r, 20), pattern(r, 200, 16)}), literal(r, 25),
                                  literal(r, 25), pattern(r, 130, 16), pattern(r, 128, 16)});
                    return p;
                }},
        // 128 x 128 groups wrap the row back to where the pattern started
        // (group 5), inside the line: the row goes on from there.
        RowCase{"PatternWrappingTheRowBackIntoTheLine",
                [](std::mt19937& r) {
                    Picture p = picture(4, 200, 2, 128);
                    p.data = cat({cat({literal(r, 5), pattern(r, 128, 128), literal(r, 12), solid(true, 8)}),
                                  literal(r, 25), literal(r, 25), literal(r, 25)});
                    p.data = cat({p.data, cat({literal(r, 5), pattern(r, 255, 128)}), solid(true, 25),
                                  solid(false, 25), solid(true, 25)});
                    return p;
                }},
        // Two and three planes: the missing planes' bits stay set.
        RowCase{"TwoPlanesEndingApart",
                [](std::mt19937& r) {
                    Picture p = picture(2, 200, 2);
                    p.data = cat({literal(r, 25), cat({solid(true, 24), literal(r, 40)}), literal(r, 60),
                                  literal(r, 25)});
                    return p;
                }},
        RowCase{"ThreePlanesEndingApart",
                [](std::mt19937& r) {
                    Picture p = picture(3, 200, 1);
                    p.data = cat({literal(r, 25), literal(r, 27), cat({solid(true, 24), literal(r, 90)})});
                    return p;
                }},
        // Seven planes: the three rows after the fourth are taken and dropped.
        RowCase{"SevenPlanes",
                [](std::mt19937& r) {
                    Picture p = picture(7, 200, 2);
                    p.data = literalRows(r, 14, [](unsigned row) { return 25 + row % 5; });
                    return p;
                }},
        // The buffer's end inside a group, rows reaching past it: only the
        // bytes before it are written.
        RowCase{"BufferEndingOneIntoAGroup",
                [](std::mt19937& r) {
                    Picture p = picture(4, 200, 2, 1, 101);
                    p.data = literalRows(r, 8, [](unsigned row) { return 25 + 7 * (row % 4); });
                    return p;
                }},
        RowCase{"BufferEndingThreeIntoAGroup",
                [](std::mt19937& r) {
                    Picture p = picture(4, 200, 1, 1, 103);
                    p.data = cat({literal(r, 40), literal(r, 26), literal(r, 25),
                                  cat({solid(false, 20), solid(true, 100)})});
                    return p;
                }},
        // Width 15000: lineBytes 7500.
        RowCase{"LinesOf7500Bytes",
                [](std::mt19937& r) {
                    Picture p = picture(4, 15000, 2);
                    for (unsigned row = 0; row < 8; ++row) {
                        for (unsigned g = 0; g < 1875 - 255; g += 127)
                            p.data = cat({p.data, solid(row % 2 != 0, 127)});
                        p.data = cat({p.data, literal(r, 255)});
                    }
                    return p;
                }},
        // Narrow rows with pattern runs of 1-, 2-, 4- and 8-byte patterns:
        // no copies, short runs, runs over 16 groups, and runs that end the
        // row or pass lineBytes (width 200: 25 groups, lineBytes 100; 400:
        // 50 groups).
        RowCase{"BytePatternRunsInNarrowRows",
                [](std::mt19937& r) {
                    return patternRuns(r, 200, 1, {1, 5, 13, 17, 22, 24});
                }},
        RowCase{"WordPatternRunsInNarrowRows",
                [](std::mt19937& r) {
                    return patternRuns(r, 200, 2, {0, 1, 3, 6, 9, 11, 13});
                }},
        RowCase{"FourBytePatternRunsInNarrowRows",
                [](std::mt19937& r) {
                    return patternRuns(r, 200, 4, {1, 2, 3, 5, 6, 7});
                }},
        RowCase{"EightBytePatternRunsInNarrowRows",
                [](std::mt19937& r) {
                    return patternRuns(r, 400, 8, {1, 2, 3, 5, 6});
                }},
        // Long solid and literal runs in narrow rows (width 400: 50 groups,
        // lineBytes 200, not a whole number of blocks), up to the row's end
        // and past it.
        RowCase{"LongRunsInNarrowRows",
                [](std::mt19937& r) {
                    Runs runs;
                    for (unsigned n : {14u, 16u, 17u, 29u, 33u, 46u, 47u, 50u, 53u}) {
                        runs.push_back({literal(r, n), n});
                        runs.push_back({solid(n % 2 != 0, n), n});
                    }
                    return narrowRows(r, 400, 1, runs);
                }},
        // Short runs that end a narrow row at each group of its last blocks:
        // width 200 has lineBytes 100, so the row's last 16-byte block ends
        // 12 bytes past it; runs from each offset in their block, ending the
        // row 0 to 6 groups past the line.
        RowCase{"ShortRunsEndingNarrowRows",
                [](std::mt19937& r) {
                    Picture p = picture(4, 200, 14);
                    for (unsigned past = 0; past <= 6; ++past)
                        for (const bool isLiteral : {true, false})
                            for (unsigned lead = 0; lead < 4; ++lead) {
                                const unsigned groups = 5 - lead + past;
                                p.data = cat({p.data, literal(r, 20 + lead),
                                              isLiteral ? literal(r, groups) : solid(past % 2 == 0, groups)});
                            }
                    return p;
                }},
        // Width 9: lineBytes 5, two groups a row, the line ending inside the second.
        RowCase{"LineEndingInsideAGroup",
                [](std::mt19937& r) {
                    Picture p = picture(4, 9, 2);
                    p.data = literalRows(r, 8, [](unsigned row) { return 2 + row % 2; });
                    return p;
                }}),
    [](const auto& p) { return p.param.name; });

// Short literal runs that begin at every distance before the end of the
// input block (34 file bytes each, after a first row of 33 to 66 bytes):
// their bytes past the block come from the next block.
TEST(FourPlaneRunsAcrossBlocks, ShortRunsAtEveryDistanceFromTheBlockEnd) {
    for (unsigned shift = 0; shift < 34; ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        std::mt19937 rng(shift);
        // Width 256: lineBytes 128, 32 groups a row; 35 lines of 4 rows.
        Picture p = picture(4, 256, 35);
        for (unsigned i = 0; i < shift / 2; ++i) p.data = cat({p.data, {0x80, 0x00}});
        p.data = cat({p.data, shift % 2 != 0 ? cat({solid(true, 2), literal(rng, 30)}) : literal(rng, 32)});
        for (unsigned row = 1; row < 4 * 35; ++row) p.data = cat({p.data, literal(rng, 32)});
        expectAsReference(p);
        if (::testing::Test::HasFailure()) return;
    }
}

// Random streams of every kind of operation, lines of random widths and wide
// lines of 7168, 7172 and 8192 bytes (1792, 1793 and 2048 groups a row).
struct Shape {
    const char* name;
    std::uint16_t planes;
    std::uint16_t patternLen;
    std::uint16_t width;  // 0: random, up to 2000 pixels
    int iterations;
};

class RandomFourPlaneLines : public ::testing::TestWithParam<Shape> {};

Bytes randomOperations(std::mt19937& rng, std::uint16_t patternLen, std::size_t ops) {
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    Bytes out;
    for (std::size_t i = 0; i < ops; ++i) {
        switch (pick(10)) {
            case 0:
            case 1: out = cat({out, solid(pick(2) != 0, 1 + pick(pick(4) == 0 ? 127 : 33))}); break;
            case 2:
            case 3:
            case 4: out = cat({out, literal(rng, pick(pick(5) == 0 ? 256 : 34))}); break;
            case 5:
            case 6:
                out = cat(
                    {out, pattern(rng, static_cast<std::uint8_t>(pick(pick(4) == 0 ? 256 : 9)), patternLen)});
                break;
            case 7: out = cat({out, {0x00, 0x00, 0xFF, static_cast<std::uint8_t>(pick(3))}}); break;
            default: out.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    return out;
}

TEST_P(RandomFourPlaneLines, MatchTheReference) {
    const Shape shape = GetParam();
    std::mt19937 rng(20261224);
    for (int iteration = 0; iteration < shape.iterations; ++iteration) {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        Picture p;
        p.header.planes = shape.planes;
        p.header.patternLen = shape.patternLen;
        p.header.width = shape.width != 0 ? shape.width : static_cast<std::uint16_t>(1 + rng() % 2000);
        p.header.height = static_cast<std::uint16_t>(1 + rng() % 4);
        p.data = randomOperations(rng, p.header.patternLen, 20 + rng() % (shape.width > 4000 ? 600 : 300));
        expectAsReference(p);
        if (::testing::Test::HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RandomFourPlaneLines,
    ::testing::Values(Shape{"TwoPlanes", 2, 3, 0, 150}, Shape{"ThreePlanes", 3, 16, 0, 150},
                      Shape{"FourPlanes", 4, 1, 0, 150}, Shape{"FourPlanesLongPattern", 4, 40, 0, 150},
                      Shape{"FivePlanes", 5, 2, 0, 100}, Shape{"SevenPlanes", 7, 8, 0, 100},
                      Shape{"EightPlanes", 8, 4, 0, 100}, Shape{"Width14336", 4, 16, 14336, 40},
                      Shape{"Width14344", 4, 16, 14344, 40}, Shape{"Width16384", 4, 16, 16384, 40}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace qftest
