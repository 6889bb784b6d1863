// SPDX-License-Identifier: MIT
// RowCoder::patternUses: a length it leaves out never codes a row shorter
// (against the exhaustive search, on every short row over a few bytes and
// on structured long ones), it leaves out the lengths whose runs the
// neighbours make useless, and its block scan agrees with its rule written
// out plainly.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "exhaustive_cost.h"
#include "row_coder.h"

namespace {

using qf::format::Bytes;
using qf::format::RowCoder;
using qf::format::testing::exhaustiveCost;

constexpr std::size_t kMaxSolid = 127, kMaxLiteral = 255;

bool isSolid(std::uint8_t v) { return v == 0x00 || v == 0xFF; }

std::string hex(const Bytes& row) {
    std::ostringstream s;
    for (std::size_t i = 0; i < row.size();) {
        std::size_t e = i + 1;
        while (e < row.size() && row[e] == row[i]) ++e;
        s << std::hex << int{row[i]};
        if (e - i > 1) s << '*' << std::dec << e - i;
        s << ' ';
        i = e;
    }
    return s.str();
}

// The lengths p whose coding of `row` patternUses says cannot be shorter,
// yet is: empty when it is right.
std::string wronglyLeftOut(const Bytes& row) {
    const unsigned uses = RowCoder::patternUses(row);
    const std::size_t none = exhaustiveCost(row, 0);
    std::string wrong;
    for (unsigned p = 1; p <= RowCoder::kMaxPatternLen; ++p)
        if ((uses >> (p - 1) & 1u) == 0 && exhaustiveCost(row, p) < none) wrong += std::to_string(p) + " ";
    return wrong;
}

TEST(PatternUses, LeavesOutNoLengthThatShortensAShortRow) {
    // Every row of up to 10 bytes 0x00, 0xFF, 0x18 and 0x3C: solid runs,
    // literals and pattern runs of each length meet in all their orders.
    const std::uint8_t alphabet[] = {0x00, 0xFF, 0x18, 0x3C};
    int failures = 0;
    for (std::size_t n = 1; n <= 10; ++n) {
        Bytes row(n);
        for (std::uint32_t code = 0; code < (1u << (2 * n)) && failures < 5; ++code) {
            for (std::size_t i = 0; i < n; ++i) row[i] = alphabet[code >> (2 * i) & 3u];
            const std::string wrong = wronglyLeftOut(row);
            if (!wrong.empty()) {
                ADD_FAILURE() << "lengths " << wrong << "shorten " << hex(row);
                ++failures;
            }
        }
    }
}

// Bytes other than 0x00 and 0xFF, none equal to one of the 4 before it.
Bytes noise(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(1 + (seed + i * 37) % 200);
    return b;
}

// Long rows where the literal and solid run limits play: stretches of
// noise to some 600 bytes with a few short periodic stretches, single solid
// bytes and solid stretches near 127 bytes in them.
Bytes longRow(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 19), byte(1, 254), period(1, 4), copies(2, 5),
        shortSolid(1, 8), longSolid(120, 134);
    std::uniform_int_distribution<std::size_t> target(200, 700);
    const std::size_t bytes = target(rng);
    Bytes row;
    while (row.size() < bytes) {
        const int k = kind(rng);
        const std::uint8_t solid = (byte(rng) & 1) != 0 ? 0xFF : 0x00;
        if (k == 0) {
            row.insert(row.end(), static_cast<std::size_t>(longSolid(rng)), solid);
        } else if (k <= 2) {
            row.insert(row.end(), static_cast<std::size_t>(shortSolid(rng)), solid);
        } else if (k <= 4) {
            // A pattern of noise and solid bytes, cut anywhere.
            std::uint8_t unit[RowCoder::kMaxPatternLen];
            const auto p = static_cast<std::size_t>(period(rng));
            for (std::size_t u = 0; u < p; ++u)
                unit[u] = byte(rng) % 3 == 0 ? solid : static_cast<std::uint8_t>(byte(rng));
            for (int c = copies(rng); c > 0; --c) row.insert(row.end(), unit, unit + p);
            row.insert(row.end(), unit, unit + static_cast<std::size_t>(byte(rng)) % p);
        } else if (k == 5) {
            row.push_back(solid);
        } else {
            const Bytes some =
                noise(static_cast<std::size_t>(shortSolid(rng)) * 6, static_cast<unsigned>(byte(rng)));
            row.insert(row.end(), some.begin(), some.end());
        }
    }
    row.resize(bytes);
    return row;
}

TEST(PatternUses, LeavesOutNoLengthThatShortensALongRow) {
    std::mt19937 rng(41);
    for (int round = 0; round < 300; ++round) {
        const Bytes row = longRow(rng);
        ASSERT_EQ(wronglyLeftOut(row), "") << "round " << round << ": " << hex(row);
    }
}

// "00*8 3c 3c": bytes in hex, a run of 8 as value*count.
Bytes parse(const std::string& text) {
    std::istringstream in(text);
    Bytes row;
    for (std::string t; in >> t;) {
        const std::size_t star = t.find('*');
        const auto v = static_cast<std::uint8_t>(std::stoi(t.substr(0, star), nullptr, 16));
        row.insert(row.end(), star == std::string::npos ? 1 : std::stoul(t.substr(star + 1)), v);
    }
    return row;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes row;
    for (const Bytes& p : parts) row.insert(row.end(), p.begin(), p.end());
    return row;
}

TEST(PatternUses, KeepsALengthExactlyWhereItsRunsCanPay) {
    // Rows where what stands beside a periodic stretch decides: the lengths
    // kept are the ones that shorten the coding, checked both ways.
    const struct {
        const char* why;
        Bytes row;
        unsigned uses;
    } cases[] = {
        {"a pair between solid runs", parse("00*8 3c 3c 00*8"), 0x1},
        {"a pair between literal bytes", parse("00*8 03 18 18 c0 00*8"), 0x0},
        {"one solid byte between it and literal bytes", parse("00*8 0f 00 3c 3c 00 f0 00*8"), 0x0},
        {"a solid byte that a solid run can take", parse("00*8 ff 00 3c 3c 00 f0 00*8"), 0x0},
        {"five copies inside a literal", parse("00*8 03 18*5 c0 00*8"), 0x0},
        {"six copies inside a literal", parse("00*8 03 18*6 c0 00*8"), 0x1},
        {"two runs side by side inside a literal", parse("00*8 03 18*5 24*4 c0 00*8"), 0x1},
        {"three pairs inside a literal", parse("00*8 03 12 34 12 34 12 34 c0 00*8"), 0x0},
        {"four pairs inside a literal", parse("00*8 03 12 34 12 34 12 34 12 34 c0 00*8"), 0x2},
        {"two triples between solid runs", parse("00*8 12 34 56 12 34 56 00*8"), 0x4},
        {"two triples inside a literal", parse("00*8 03 12 34 56 12 34 56 c0 00*8"), 0x0},
        {"three triples inside a literal", parse("00*8 03 12 34 56 12 34 56 12 34 56 c0 00*8"), 0x4},
        {"two quads inside a literal", parse("00*8 03 12 34 56 78 12 34 56 78 c0 00*8"), 0x0},
        {"three quads inside a literal", parse("00*8 03 12 34 56 78 12 34 56 78 12 34 56 78 c0 00*8"), 0x8},
        {"a pattern's zeros that the solid runs take", parse("00*8 78 00 00 78 00 00 00*8"), 0x4},
        {"...and beside a literal byte", parse("00*8 38 3c 00 78 00 00 78 00 00 00*8"), 0x0},
        // Two copies whose first end is byte 16, where a block of zeros starts.
        {"three bytes twice, ending in zeros", parse("00*10 ff 78 00 00 78 00 00 00*20"), 0x4},
        {"four bytes twice, ending in zeros", parse("00*8 ff 78 00 00 00 78 00 00 00 00*20"), 0x8},
        // The run 00 a2 84 twice: its first zero goes to the solid run while
        // the stretch of zeros fits one (127 bytes).
        {"a leading zero, 127 zeros in all", parse("00*127 a2 84 00 a2 84 c8 00*8"), 0x0},
        {"a leading zero, 128 zeros in all", parse("00*128 a2 84 00 a2 84 c8 00*8"), 0x4},
        {"a trailing zero, 127 zeros in all", parse("00*8 c8 a2 84 00 a2 84 00*127"), 0x0},
        {"a trailing zero, 128 zeros in all", parse("00*8 c8 a2 84 00 a2 84 00*128"), 0x4},
        {"a pair at the row's start", parse("18 18 18"), 0x1},
        {"a pair in 502 bytes of noise: two literals either way",
         joined({noise(250, 0), parse("f2 f2"), noise(250, 9)}), 0x0},
        {"a pair in 512 bytes of noise: it saves a third literal",
         joined({noise(255, 0), parse("f2 f2"), noise(255, 9)}), 0x1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RowCoder::patternUses(c.row), c.uses) << c.why << ": " << hex(c.row);
        unsigned shorter = 0;
        const std::size_t none = exhaustiveCost(c.row, 0);
        for (unsigned p = 1; p <= RowCoder::kMaxPatternLen; ++p)
            if (exhaustiveCost(c.row, p) < none) shorter |= 1u << (p - 1);
        EXPECT_EQ(shorter, c.uses) << c.why << " (the exhaustive search)";
    }
}

// The rule patternUses follows, written out: every placement of a run of
// 2 to 255 copies is tried, and each of its sides costs what the neighbour
// that must stand there takes from the run's saving (see pattern_uses.cpp).
class Rule {
public:
    Rule(const Bytes& b, unsigned p) : b_(b), n_(b.size()), p_(p) {}

    bool keeps() const {
        const std::size_t p = p_;
        for (std::size_t j = 0; j + 2 * p <= n_; ++j) {
            if (!runAt(j)) continue;
            std::size_t s = j, e = j + 2 * p;
            while (s > 0 && b_[s - 1] == b_[s - 1 + p]) --s;
            while (e < n_ && b_[e] == b_[e - p]) ++e;
            if ((e - s) / p > 255) return true;
            const std::size_t literals = literalsAround(s, e);
            for (std::size_t k = j + 2 * p; k <= e && k <= j + 255 * p; k += p) {
                const long saving = static_cast<long>(k - j - p) - side(j, k, true, literals) -
                                    side(j, k, false, literals) + 2 * static_cast<long>(literals - 1);
                if (saving > 0) return true;
            }
        }
        return false;
    }

private:
    bool runAt(std::size_t j) const {
        if (j + 2 * p_ > n_) return false;
        bool oneSolid = isSolid(b_[j]);
        for (std::size_t t = 0; t < p_; ++t) {
            if (b_[j + t] != b_[j + p_ + t]) return false;
            if (b_[j + t] != b_[j]) oneSolid = false;
        }
        return !oneSolid;
    }
    // Bytes equal to v from `at` stepping by `step` (+1 or -1), within [lo, hi).
    std::size_t equal(long at, long step, std::uint8_t v, long lo, long hi) const {
        std::size_t c = 0;
        for (long x = at; x >= lo && x < hi && b_[static_cast<std::size_t>(x)] == v; x += step) ++c;
        return c;
    }
    long side(std::size_t j, std::size_t k, bool left, std::size_t literals) const {
        const long inner = left ? static_cast<long>(j) : static_cast<long>(k) - 1;
        const long outer = left ? inner - 1 : inner + 1, away = left ? -1 : 1;
        if (outer < 0 || outer >= static_cast<long>(n_)) return 0;
        const bool runBeside = left ? j >= 2 * p_ && runAt(j - 2 * p_) : runAt(k);
        if (runBeside) return 0;
        const std::uint8_t v = b_[static_cast<std::size_t>(outer)];
        if (!isSolid(v)) return 2;
        const std::size_t beyond = equal(outer, away, v, 0, static_cast<long>(n_));
        const std::size_t edge = equal(inner, -away, v, static_cast<long>(j), static_cast<long>(k));
        if (beyond >= 2) return beyond + edge <= kMaxSolid ? static_cast<long>(edge) : 0;
        const long next = outer + away;
        const bool literalBeyond = next >= 0 && next < static_cast<long>(n_) &&
                                   !isSolid(b_[static_cast<std::size_t>(next)]) &&
                                   !(left ? next + 1 >= static_cast<long>(2 * p_) &&
                                                runAt(static_cast<std::size_t>(next + 1) - 2 * p_)
                                          : runAt(static_cast<std::size_t>(next)));
        if (literals == 1 && literalBeyond) return 2;
        return std::min<long>(static_cast<long>(edge), 2);
    }
    // ceil(L / 255) for the region between the nearest stretches of more
    // than max(3, 2p - 2) equal solid bytes outside [s, e), each entered by
    // max(1, p - 1) bytes.
    std::size_t literalsAround(std::size_t s, std::size_t e) const {
        const std::size_t crossable = std::max<std::size_t>(3, 2 * p_ - 2),
                          enters = std::max<std::size_t>(1, p_ - 1);
        std::size_t from = 0, to = n_;
        for (std::size_t x = s; x > 0;) {
            const std::size_t run = equal(static_cast<long>(x) - 1, -1, b_[x - 1], 0, static_cast<long>(x));
            if (isSolid(b_[x - 1]) && run > crossable) {
                from = x - enters;
                break;
            }
            x -= run;
        }
        for (std::size_t x = e; x < n_;) {
            const std::size_t run =
                equal(static_cast<long>(x), 1, b_[x], static_cast<long>(x), static_cast<long>(n_));
            if (isSolid(b_[x]) && run > crossable) {
                to = x + enters;
                break;
            }
            x += run;
        }
        return (to - from + kMaxLiteral - 1) / kMaxLiteral;
    }

    const Bytes& b_;
    std::size_t n_;
    unsigned p_;
};

// The lengths that can help, by the rule: a periodic stretch as Rule keeps,
// or a solid stretch as long as the shortest where pattern runs beat solid
// runs.
unsigned usesByDefinition(const Bytes& b) {
    unsigned uses = 0;
    std::size_t longest = 0;
    for (std::size_t s = 0, e = 0; s < b.size(); s = e) {
        for (e = s + 1; e < b.size() && b[e] == b[s];) ++e;
        if (isSolid(b[s])) longest = std::max(longest, e - s);
    }
    for (unsigned p = 1; p <= RowCoder::kMaxPatternLen; ++p) {
        for (std::size_t m = 1; m <= longest; ++m)
            if (RowCoder::solidStretchCost(m, p) < (m + 126) / 127) uses |= 1u << (p - 1);
        if (Rule(b, p).keeps()) uses |= 1u << (p - 1);
    }
    return uses;
}

TEST(PatternUses, FollowsItsDefinition) {
    std::mt19937 rng(11);
    const std::uint8_t alphabet[] = {0x00, 0xFF, 0x12, 0x34};
    std::uniform_int_distribution<int> pick(0, 3), len(0, 90);
    for (int round = 0; round < 3000; ++round) {
        Bytes row(static_cast<std::size_t>(len(rng)));
        for (std::uint8_t& v : row) v = alphabet[pick(rng) % (round % 3 == 0 ? 2 : 4)];
        const unsigned uses = usesByDefinition(row), asked = static_cast<unsigned>(round) % 16;
        ASSERT_EQ(RowCoder::patternUses(row), uses) << "round " << round << ": " << hex(row);
        ASSERT_EQ(RowCoder::patternUses(row, asked), uses & asked) << "round " << round << ": " << hex(row);
    }
    for (int round = 0; round < 300; ++round) {
        const Bytes row = longRow(rng);
        ASSERT_EQ(RowCoder::patternUses(row), usesByDefinition(row))
            << "long round " << round << ": " << hex(row);
    }
    for (std::size_t n : {508u, 509u, 510u, 635u, 636u, 762u, 763u, 1021u}) {
        const Bytes row(n, 0x00);
        for (unsigned asked = 0; asked < 16; ++asked)
            EXPECT_EQ(RowCoder::patternUses(row, asked), usesByDefinition(row) & asked) << n << " zero bytes";
    }
}

TEST(PatternUses, LengthsItSaysCannotHelpCodeAsLongAsNone) {
    // Rows of text-like noise among solid stretches (few repeats), of
    // repeated pairs, and of long solid stretches: every length that
    // patternUses leaves out codes exactly as long as no pattern runs, and
    // each kind of row has lengths it keeps.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255), gap(1, 40);
    // Around the lengths where pattern runs of 2, 3 and 4 bytes begin to pay.
    const std::size_t kSolid[] = {400, 508, 509, 510, 511, 634, 635,  636,
                                  637, 760, 761, 762, 763, 764, 1020, 1100};
    unsigned seen = 0;
    RowCoder coder;
    for (int round = 0; round < 200; ++round) {
        Bytes row;
        const int kind = round % 4;
        while (row.size() < 600) {
            if (kind == 0) row.insert(row.end(), static_cast<std::size_t>(gap(rng)), 0x00);
            if (kind == 3)
                row.insert(row.end(), kSolid[static_cast<std::size_t>(round / 4) % std::size(kSolid)], 0xFF);
            const auto a = static_cast<std::uint8_t>(byte(rng)), b = static_cast<std::uint8_t>(byte(rng));
            row.push_back(a);
            if (kind == 1) row.insert(row.end(), {b, a, b});
            if (kind == 2) row.insert(row.end(), {a, a});
        }
        const unsigned uses = RowCoder::patternUses(row);
        seen |= uses;
        Bytes none;
        coder.code(row, 0, none);
        for (unsigned p = 1; p <= RowCoder::kMaxPatternLen; ++p) {
            Bytes with;
            coder.code(row, p, with);
            if ((uses >> (p - 1) & 1u) == 0)
                EXPECT_EQ(with.size(), none.size()) << "round " << round << ", length " << p;
            else
                EXPECT_LE(with.size(), none.size());
        }
    }
    EXPECT_EQ(seen, 0xFu);
}

}  // namespace
