// SPDX-License-Identifier: MIT
// The counts the writer's operations hold (as every reader takes them
// alike; row_coder.h lists the operations), and the fewest bytes that code
// a stretch of one solid byte with solid runs and pattern runs of it: for
// the row coder's search, its emit and patternUses (evaluated when they are
// compiled where they can be), and the test pictures' encoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qf::format::limits {

inline constexpr std::size_t kMaxSolid = 127, kMaxLiteral = 255, kMaxCopies = 255;

constexpr bool isSolid(std::uint8_t b) { return b == 0x00 || b == 0xFF; }

constexpr std::size_t ceilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// How a stretch of `count` bytes of one solid value is coded in the fewest
// bytes: `patterns` pattern runs of `p` bytes holding `copies` copies in
// all, then solid runs.
struct StretchPlan {
    std::size_t cost = 0, patterns = 0, copies = 0;
};

constexpr StretchPlan planStretch(std::size_t count, unsigned p) {
    StretchPlan best{ceilDiv(count, kMaxSolid), 0, 0};
    if (p == 0) return best;
    const std::size_t most = count / p;  // whole copies that fit
    for (std::size_t x = 1; 2 * x <= most; ++x) {
        const std::size_t copies = std::min(kMaxCopies * x, most);
        const std::size_t cost = x * (2 + p) + ceilDiv(count - copies * p, kMaxSolid);
        if (cost < best.cost) best = {cost, x, copies};
        if (copies == most) break;
    }
    return best;
}

}  // namespace qf::format::limits
