// SPDX-License-Identifier: MIT
// The row coder: its codings decode to the row with only the operations
// every reader takes alike, and are as short as an exhaustive search over
// all codings of the row finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "exhaustive_cost.h"
#include "row_coder.h"

namespace {

using qf::format::Bytes;
using qf::format::RowCoder;
using qf::format::testing::exhaustiveCost;

// Decodes one coded row, refusing what the coder must never write: a
// count of 0, a 0x00 0x00 pair, a run past the row's end, bytes left over.
::testing::AssertionResult decodesTo(const Bytes& coded, unsigned p, const Bytes& row) {
    Bytes out;
    std::size_t i = 0;
    auto fail = [&](const std::string& why) {
        return ::testing::AssertionFailure()
               << why << " at coded byte " << i << " (row byte " << out.size() << ")";
    };
    while (i < coded.size()) {
        const std::uint8_t op = coded[i++];
        if (op == 0x80) {
            if (i >= coded.size() || coded[i] == 0) return fail("literal without a count");
            const std::size_t n = coded[i++];
            if (i + n > coded.size()) return fail("literal cut short");
            out.insert(out.end(), coded.begin() + static_cast<std::ptrdiff_t>(i),
                       coded.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n;
        } else if (op != 0) {
            out.insert(out.end(), op & 0x7Fu, (op & 0x80) != 0 ? 0xFF : 0x00);
        } else {
            if (i >= coded.size() || coded[i] < 2) return fail("pattern of fewer than 2 copies");
            const std::size_t n = coded[i++];
            if (p == 0) return fail("a pattern run where none may be");
            if (i + p > coded.size()) return fail("pattern cut short");
            for (std::size_t c = 0; c < n; ++c)
                out.insert(out.end(), coded.begin() + static_cast<std::ptrdiff_t>(i),
                           coded.begin() + static_cast<std::ptrdiff_t>(i + p));
            i += p;
        }
        if (out.size() > row.size()) return fail("a run past the row's end");
    }
    if (out != row) return ::testing::AssertionFailure() << "decodes to other bytes";
    return ::testing::AssertionSuccess();
}

// Stretches of 0x00 and 0xFF of the lengths where the choice between runs
// turns, periodic stretches of 1 to 4 bytes, and noise.
Bytes structuredRow(std::mt19937& rng, std::size_t bytes) {
    static const std::size_t kLengths[] = {1,   2,   3,   5,   31,  32,  33,  37,  127,  128, 254,
                                           255, 256, 381, 382, 509, 510, 511, 765, 1020, 1021};
    std::uniform_int_distribution<int> kind(0, 4), pick(0, std::size(kLengths) - 1), small(1, 12),
        byte(0, 255);
    Bytes row;
    while (row.size() < bytes) {
        const int k = kind(rng);
        if (k <= 1) {
            row.insert(row.end(), kLengths[static_cast<std::size_t>(pick(rng))], k == 0 ? 0x00 : 0xFF);
        } else if (k == 2) {
            const std::size_t period = static_cast<std::size_t>(small(rng)) % 4 + 1,
                              copies = static_cast<std::size_t>(small(rng)) * 30;
            Bytes unit;
            for (std::size_t u = 0; u < period; ++u) unit.push_back(static_cast<std::uint8_t>(byte(rng)));
            for (std::size_t c = 0; c < copies; ++c) row.insert(row.end(), unit.begin(), unit.end());
        } else {
            for (int n = small(rng); n > 0; --n)
                row.push_back(static_cast<std::uint8_t>(k == 3 ? byte(rng) : (byte(rng) & 1) * 0xFF));
        }
    }
    row.resize(bytes);
    return row;
}

// A row of printed text: solid runs of 1 to 6 bytes, either value, each
// after a single other byte; now and then a solid stretch longer than one
// solid run or a stretch of other bytes longer than one literal, often of
// the lengths where the count of runs turns, or where pattern runs of 2, 3
// or 4 bytes begin to beat solid runs.
Bytes textRow(std::mt19937& rng, std::size_t bytes) {
    static const std::vector<std::size_t> kSolid = {126, 127, 128, 253, 254, 255, 381,
                                                    508, 509, 635, 636, 762, 763},
                                          kOther = {254, 255, 256, 257, 509, 510, 511};
    std::uniform_int_distribution<int> run(1, 6), byte(1, 254), rare(0, 40), turn(0, 1), solid(100, 800),
        other(2, 600);
    const auto rareLength = [&](const std::vector<std::size_t>& turns,
                                std::uniform_int_distribution<int>& any) {
        std::uniform_int_distribution<std::size_t> pick(0, turns.size() - 1);
        return turn(rng) == 0 ? turns[pick(rng)] : static_cast<std::size_t>(any(rng));
    };
    Bytes row;
    while (row.size() < bytes) {
        const std::uint8_t value = (byte(rng) & 1) != 0 ? 0xFF : 0x00;
        const int r = rare(rng);
        row.insert(row.end(), r == 0 ? rareLength(kSolid, solid) : static_cast<std::size_t>(run(rng)), value);
        for (std::size_t k = r == 1 ? rareLength(kOther, other) : 1; k > 0; --k)
            row.push_back(static_cast<std::uint8_t>(byte(rng)));
    }
    row.resize(bytes);
    return row;
}

TEST(RowCoder, CodesEveryRowAsShortlyAsTheExhaustiveSearch) {
    // Rows of 1 to 2420 bytes, many of at most 255, which one literal can
    // span (their search takes another way), and text rows of 255 bytes
    // (a 2040-pixel page), of 256 to 320 (an A4 page, whose literals slide)
    // and longer.
    std::mt19937 rng(37);
    std::uniform_int_distribution<std::size_t> shortRow(1, 255), a4Row(256, 320), longRow(321, 2000);
    RowCoder coder;
    for (int round = 0; round < 760; ++round) {
        const Bytes row = round < 60    ? structuredRow(rng, 1 + static_cast<std::size_t>(round) * 41)
                          : round < 460 ? structuredRow(rng, shortRow(rng))
                          : round < 560 ? textRow(rng, 255)
                          : round < 700 ? textRow(rng, a4Row(rng))
                                        : textRow(rng, longRow(rng));
        for (unsigned p = 0; p <= RowCoder::kMaxPatternLen; ++p) {
            Bytes coded;
            const std::size_t n = coder.code(row, p, coded);
            ASSERT_EQ(n, coded.size());
            ASSERT_TRUE(decodesTo(coded, p, row)) << "round " << round << ", pattern length " << p;
            ASSERT_EQ(n, exhaustiveCost(row, p)) << "round " << round << ", pattern length " << p;
        }
    }
}

TEST(RowCoder, CodesRowsWhoseLiteralsMustMeetAsShortlyAsTheExhaustiveSearch) {
    // Stretches of other bytes (o), of 0x00 (z) and of 0x55 (r): a literal
    // of 255 bytes ending where a cheaper coding already ends (a solid run,
    // a pattern run), literals that must meet inside a stretch, and around
    // a solid stretch.
    struct Piece {
        char kind;
        std::size_t bytes;
    };
    const std::vector<std::vector<Piece>> rows = {
        {{'o', 253}, {'z', 2}, {'o', 10}},    {{'o', 253}, {'z', 2}, {'o', 300}},
        {{'o', 251}, {'r', 4}, {'o', 10}},    {{'o', 600}},
        {{'o', 300}, {'z', 127}, {'o', 300}}, {{'z', 1}, {'o', 255}, {'z', 1}, {'o', 255}, {'z', 1}},
    };
    RowCoder coder;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Bytes row;
        for (const Piece& piece : rows[r])
            for (std::size_t k = 0; k < piece.bytes; ++k)
                row.push_back(piece.kind == 'z'   ? 0x00
                              : piece.kind == 'r' ? 0x55
                                                  : static_cast<std::uint8_t>(0x11 + (row.size() * 7) % 200));
        for (unsigned p = 0; p <= RowCoder::kMaxPatternLen; ++p) {
            Bytes coded;
            coder.code(row, p, coded);
            EXPECT_TRUE(decodesTo(coded, p, row)) << "row " << r << ", pattern length " << p;
            EXPECT_EQ(coded.size(), exhaustiveCost(row, p)) << "row " << r << ", pattern length " << p;
        }
    }
}

TEST(RowCoder, SolidStretchesTakeTheShorterOfRunsAndPatterns) {
    struct Case {
        std::size_t count;
        std::uint8_t value;
        unsigned p;
        Bytes expected;
    } cases[] = {
        {127, 0x00, 2, {0x7F}},
        {128, 0xFF, 2, {0xFF, 0x81}},
        {254, 0x00, 1, {0x7F, 0x7F}},
        {510, 0x00, 2, {0x00, 0xFF, 0x00, 0x00}},  // one pattern run beats five solid runs
        {508, 0x00, 2, {0x7F, 0x7F, 0x7F, 0x7F}},  // four solid runs tie with it: runs kept
        {1020, 0xFF, 4, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    RowCoder coder;
    for (const Case& c : cases) {
        const Bytes row(c.count, c.value);
        Bytes coded;
        coder.code(row, c.p, coded);
        EXPECT_EQ(coded, c.expected) << c.count << " bytes " << int{c.value} << ", pattern length " << c.p;
        EXPECT_EQ(RowCoder::solidStretchCost(c.count, c.p), coded.size());
    }
}

TEST(RowCoder, LongRowsOfOneByteDecodeWhole) {
    // The widest rows: 65535 pixels a plane, and 24-bit rows of 65536 pixels.
    RowCoder coder;
    for (std::size_t bytes : {std::size_t{8192}, std::size_t{196608}})
        for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x5A}})
            for (unsigned p = 1; p <= 4; ++p) {
                const Bytes row(bytes, v);
                Bytes coded;
                coder.code(row, p, coded);
                EXPECT_TRUE(decodesTo(coded, p, row))
                    << bytes << " bytes " << int{v} << ", pattern length " << p;
            }
}

}  // namespace
