// SPDX-License-Identifier: MIT
// RowCoder::patternUses: the pattern lengths that can make a row's coding
// shorter, told from the row's bytes without a search. It may say "can"
// for a row whose coding a length does not shorten (the writer then codes
// it once more for nothing), never "cannot" for one it shortens.
//
// Why a length p that this says cannot help does not: take a shortest
// coding C with pattern runs of p bytes. Some shortest coding has these
// forms, as any other loses to a local change that costs nothing:
//   - no literal holds 4 or more equal bytes 0x00 or 0xFF inside it, nor
//     starts or ends with 2 (a solid run takes them for 1 byte);
//   - no pattern run is of one solid byte: where the longest solid stretch
//     is shorter than kPaysFrom[p], solid runs code such a stretch as
//     shortly (else p is said to help);
//   - a pattern run of any other p bytes holds fewer than p equal solid
//     bytes in a row;
//   - a solid run of one byte next to a literal is in it (both cost 1 a
//     byte), where the literal has room.
// Cut C at its solid runs into sequences S of literals and pattern runs.
// Recode each S as literals of its L bytes, and move the bytes at its ends
// that equal the solid run beside it into that run where its stretch of
// equal bytes is at most 127 (m of them). With r pattern runs of c_i
// copies and l literals in S, the coding grows by
//   T = sum(c_i p - p - 2) + 2 ceil(L / 255) - 2 l - m.
// S's l + r operations have l + r - 1 joints, so if run i has lambda_i
// literals beside it and m_i of the moved bytes,
//   T <= sum(c_i p - p - 2 lambda_i - m_i) + 2 (ceil(L / 255) - 1).
// canShorten() bounds each term from the bytes beside the run, a side
// costing what must stand there: 0 at the row's end or where another
// pattern run can; 2 where a literal must (a byte other than 0x00 and 0xFF,
// or one solid byte with such a byte beyond it when S fits one literal); as
// many as the run's edge bytes equal to it where a solid run must (two or
// more equal solid bytes, their stretch at most 127 long); else the least
// of those. L is at most the region R between the nearest stretches of
// equal solid bytes that S cannot cross (a literal and a pattern run take
// at most max(3, 2p - 2) of them together, and S enters one by at most
// max(1, p - 1) bytes). A run can pay only where its term plus
// 2 (ceil(R / 255) - 1) is positive; where none can, every S's T is at most
// 0, and C recoded without pattern runs is no longer.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>

#include "byte_blocks.h"
#include "coding_limits.h"
#include "row_coder.h"

namespace qf::format {

namespace {

using limits::isSolid;
using limits::kMaxCopies;
using limits::kMaxLiteral;
using limits::kMaxSolid;

// The shortest stretch of one solid byte where pattern runs of each length
// pay (none for length 1: 255 copies only tie with three solid runs).
constexpr std::array<std::size_t, RowCoder::kMaxPatternLen + 1> kPaysFrom = [] {
    std::array<std::size_t, RowCoder::kMaxPatternLen + 1> from{};
    for (unsigned p = 1; p <= RowCoder::kMaxPatternLen; ++p) {
        from[p] = std::numeric_limits<std::size_t>::max();
        for (std::size_t m = 1; m <= 4 * kMaxCopies * p; ++m)
            if (limits::planStretch(m, p).cost < limits::ceilDiv(m, kMaxSolid)) {
                from[p] = m;
                break;
            }
    }
    return from;
}();
constexpr std::size_t kShortestPaying = *std::min_element(kPaysFrom.begin() + 1, kPaysFrom.end());

// The stretches of a row where the bytes repeat every P bytes, and the most
// a pattern run in one of them can save (see above).
template <std::size_t P>
class PeriodicStretches {
public:
    explicit PeriodicStretches(std::span<const std::uint8_t> row) : b_(row), n_(row.size()) {}

    // Whether a pattern run in the stretch holding the two copies that end
    // at byte m can make the coding shorter; end() is where that stretch ends.
    bool canShorten(std::size_t m) {
        constexpr std::size_t p = P;
        std::size_t s = m + 1 - 2 * p, e = m + 1;
        while (s > 0 && b_[s - 1] == b_[s - 1 + p]) --s;
        while (e < n_ && b_[e] == b_[e - p]) ++e;
        end_ = e;
        if ((e - s) / p > kMaxCopies) return true;
        const std::size_t literals = literalsAround(s, e);
        const auto slack = static_cast<std::ptrdiff_t>(2 * (literals - 1));
        // A run that starts (ends) further in gains more by growing a copy
        // (two for p = 1) towards the stretch's start (end) than either of
        // its sides can cost: max(2, p - 1). A side's cost depends on its
        // own end only (the run's edge bytes equal to a solid byte beside
        // it are fewer than p).
        constexpr std::size_t edge = std::max<std::size_t>(p, 2);
        const bool fits = literals == 1;
        std::ptrdiff_t right[edge] = {};
        for (std::size_t x = 0; x < edge && e >= s + x + 2 * p; ++x)
            right[x] = rightCost(e - x - 2 * p, e - x, fits);
        for (std::size_t j = s; j < s + edge && j + 2 * p <= e; ++j) {
            const std::ptrdiff_t left = leftCost(j, j + 2 * p, fits);
            for (std::size_t k = e; k >= j + 2 * p && k + edge > e; --k)
                if ((k - j) % p == 0 &&
                    static_cast<std::ptrdiff_t>(k - j - p) - left - right[e - k] + slack > 0)
                    return true;
        }
        return false;
    }
    std::size_t end() const { return end_; }

private:
    // Two copies of p bytes from `from` on, not all one solid byte.
    bool runAt(std::size_t from) const {
        bool oneSolid = isSolid(b_[from]);
        for (std::size_t t = 0; t < P; ++t) {
            if (b_[from + t] != b_[from + P + t]) return false;
            oneSolid = oneSolid && b_[from + t] == b_[from];
        }
        return !oneSolid;
    }
    bool runEndsAt(std::size_t j) const { return j >= 2 * P && runAt(j - 2 * P); }
    bool runStartsAt(std::size_t k) const { return k + 2 * P <= n_ && runAt(k); }
    // Bytes equal to v just before `at` (from `at` on), at most `most`.
    std::size_t equalBefore(std::size_t at, std::uint8_t v, std::size_t most) const {
        std::size_t c = 0;
        while (c < most && c < at && b_[at - 1 - c] == v) ++c;
        return c;
    }
    std::size_t equalFrom(std::size_t at, std::uint8_t v, std::size_t most) const {
        std::size_t c = 0;
        while (c < most && at + c < n_ && b_[at + c] == v) ++c;
        return c;
    }

    // What the side before a run [j, k) takes from the bound; `fits`: S is
    // sure to fit one literal.
    std::ptrdiff_t leftCost(std::size_t j, std::size_t k, bool fits) const {
        if (j == 0 || runEndsAt(j)) return 0;
        const std::uint8_t v = b_[j - 1];
        if (!isSolid(v)) return 2;  // a literal ends at j
        const std::size_t before = equalBefore(j, v, kMaxSolid + 1), lead = equalFrom(j, v, k - j);
        // A solid run ends at j: the run's first bytes equal to it move in.
        if (before >= 2) return before + lead <= kMaxSolid ? static_cast<std::ptrdiff_t>(lead) : 0;
        // One solid byte after a literal is in the literal.
        if (fits && j >= 2 && !isSolid(b_[j - 2]) && !runEndsAt(j - 1)) return 2;
        return static_cast<std::ptrdiff_t>(std::min<std::size_t>(lead, 2));  // a literal, or a solid run
    }
    std::ptrdiff_t rightCost(std::size_t j, std::size_t k, bool fits) const {
        if (k == n_ || runStartsAt(k)) return 0;
        const std::uint8_t v = b_[k];
        if (!isSolid(v)) return 2;
        const std::size_t after = equalFrom(k, v, kMaxSolid + 1), tail = equalBefore(k, v, k - j);
        if (after >= 2) return after + tail <= kMaxSolid ? static_cast<std::ptrdiff_t>(tail) : 0;
        if (fits && k + 1 < n_ && !isSolid(b_[k + 1]) && !runStartsAt(k + 1)) return 2;
        return static_cast<std::ptrdiff_t>(std::min<std::size_t>(tail, 2));
    }

    // ceil(L / 255) for the sequences S that can hold the stretch [s, e):
    // the region between the nearest stretches of equal solid bytes longer
    // than S can cross, looked for no further than 3 literals need.
    std::size_t literalsAround(std::size_t s, std::size_t e) const {
        if (n_ <= kMaxLiteral) return 1;
        const std::size_t crossable = std::max<std::size_t>(3, 2 * P - 2),
                          enters = std::max<std::size_t>(1, P - 1);
        const std::size_t far = 2 * kMaxLiteral;
        std::size_t from = s > far ? s - far : 0;
        for (std::size_t x = s; x > from;) {
            const std::size_t equal = equalBefore(x, b_[x - 1], x - from);
            if (isSolid(b_[x - 1]) && equal > crossable) {
                from = x - enters;
                break;
            }
            x -= equal;
        }
        std::size_t to = std::min(n_, e + far);
        for (std::size_t x = e; x < to;) {
            const std::size_t equal = equalFrom(x, b_[x], to - x);
            if (isSolid(b_[x]) && equal > crossable) {
                to = x + enters;
                break;
            }
            x += equal;
        }
        return (to - from + kMaxLiteral - 1) / kMaxLiteral;
    }

    std::span<const std::uint8_t> b_;
    std::size_t n_, end_ = 0;
};

// Whether the stretch of copies of p bytes that end at m can shorten the
// coding; `end`: where it ends.
bool canShorten(std::span<const std::uint8_t> b, unsigned p, std::size_t m, std::size_t& end) {
    const auto judge = [&](auto stretches) {
        const bool can = stretches.canShorten(m);
        end = stretches.end();
        return can;
    };
    switch (p) {
        case 1: return judge(PeriodicStretches<1>(b));
        case 2: return judge(PeriodicStretches<2>(b));
        case 3: return judge(PeriodicStretches<3>(b));
        default: return judge(PeriodicStretches<4>(b));
    }
}

using blocks::equalBytes;
using blocks::kBlock;
using blocks::solidBytes;

}  // namespace

unsigned RowCoder::patternUses(std::span<const std::uint8_t> b, unsigned lengths) {
    const std::size_t n = b.size();
    // The lengths judged or not asked about: uses | ~lengths.
    const unsigned all = (1u << kMaxPatternLen) - 1;
    unsigned uses = 0, settled = ~lengths & all;
    if (n >= kShortestPaying) {
        std::size_t longestSolid = 0;
        for (std::size_t s = 0; s < n;) {
            std::size_t e = s + 1;
            while (e < n && b[e] == b[s]) ++e;
            if (isSolid(b[s])) longestSolid = std::max(longestSolid, e - s);
            s = e;
        }
        for (unsigned p = 1; p <= kMaxPatternLen; ++p)
            // cppcheck-suppress containerOutOfBounds ; kPaysFrom has kMaxPatternLen + 1 entries
            if (longestSolid >= kPaysFrom[p]) uses |= 1u << (p - 1);
        settled |= uses;
    }

    // A block of positions at a time, in 64-position histories whose bit 63
    // is the newest position: same[p] has a bit where b[m] == b[m - p],
    // solid where b[m] is 0x00 or 0xFF. A whole copy of p bytes repeated
    // ends at m when same[p] holds at m and the p - 1 positions before it;
    // the copy is one solid byte when b[m] is solid and same[1] holds at m
    // and the p - 2 positions before it. Each stretch those copies lie in
    // is judged once.
    static_assert(kBlock + kMaxPatternLen <= 64 && kBlock <= 32);
    constexpr unsigned kNew = 64 - kBlock;
    std::uint64_t same[kMaxPatternLen + 1] = {}, solid = 0;
    std::size_t judgedTo[kMaxPatternLen + 1] = {};
    for (std::size_t m0 = 0; m0 < n; m0 += kBlock) {
        unsigned sameBits[kMaxPatternLen + 1] = {}, solidBits = 0;
        if (m0 >= kMaxPatternLen && m0 + kBlock <= n) {
            solidBits = solidBytes(&b[m0]);
            for (unsigned p = 1; p <= kMaxPatternLen; ++p) sameBits[p] = equalBytes(&b[m0], &b[m0 - p]);
        } else {
            // The row's first or last block: its bytes and the 4 before
            // them (those there are) copied out, the bits past either end
            // cleared.
            std::uint8_t edge[kMaxPatternLen + kBlock] = {};
            const std::size_t from = m0 >= kMaxPatternLen ? m0 - kMaxPatternLen : 0,
                              to = std::min(n, m0 + kBlock);
            std::copy(b.begin() + static_cast<std::ptrdiff_t>(from),
                      b.begin() + static_cast<std::ptrdiff_t>(to), edge + kMaxPatternLen - (m0 - from));
            const unsigned inRow = (1u << (to - m0)) - 1;
            const std::uint8_t* at = edge + kMaxPatternLen;
            solidBits = solidBytes(at) & inRow;
            for (unsigned p = 1; p <= kMaxPatternLen; ++p)
                sameBits[p] = equalBytes(at, at - p) & inRow & ~((1u << (m0 >= p ? 0 : p - m0)) - 1);
        }
        solid = solid >> kBlock | std::uint64_t{solidBits} << kNew;
        for (unsigned p = 1; p <= kMaxPatternLen; ++p)
            same[p] = same[p] >> kBlock | std::uint64_t{sameBits[p]} << kNew;
        std::uint32_t ends[kMaxPatternLen + 1] = {}, any = 0;
        for (unsigned p = 1; p <= kMaxPatternLen; ++p) {
            std::uint64_t repeated = same[p], oneByte = solid;
            for (unsigned k = 1; k < p; ++k) repeated &= same[p] << k;
            for (unsigned k = 0; k + 1 < p; ++k) oneByte &= same[1] << k;
            ends[p] = (settled >> (p - 1) & 1u) != 0
                          ? 0
                          : static_cast<std::uint32_t>((repeated & ~oneByte) >> kNew);
            any |= ends[p];
        }
        if (any == 0) continue;
        for (unsigned p = 1; p <= kMaxPatternLen; ++p)
            for (std::uint32_t e = ends[p]; e != 0; e &= e - 1) {
                const std::size_t m = m0 + static_cast<std::size_t>(std::countr_zero(e));
                if (m < judgedTo[p]) continue;
                if (canShorten(b, p, m, judgedTo[p])) {
                    uses |= 1u << (p - 1);
                    settled |= 1u << (p - 1);
                    break;
                }
            }
        if (settled == all) break;
    }
    return uses & lengths;
}

}  // namespace qf::format
