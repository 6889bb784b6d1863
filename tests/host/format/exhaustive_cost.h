// SPDX-License-Identifier: MIT
// The fewest bytes over every coding of a row with the operations the row
// coder may use, edge by edge without shortcuts: the coder's yardstick.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "gem_format.h"

namespace qf::format::testing {

inline std::size_t exhaustiveCost(const Bytes& b, unsigned p) {
    const std::size_t n = b.size();
    std::vector<std::size_t> best(n + 1, std::numeric_limits<std::size_t>::max());
    best[0] = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t len = 1; len <= std::min<std::size_t>(255, i); ++len)
            best[i] = std::min(best[i], best[i - len] + len + 2);
        const std::uint8_t v = b[i - 1];
        if (v == 0x00 || v == 0xFF)
            for (std::size_t len = 1; len <= 127 && len <= i && b[i - len] == v; ++len)
                best[i] = std::min(best[i], best[i - len] + 1);
        for (std::size_t c = 2; p != 0 && c <= 255 && c * p <= i; ++c) {
            const std::size_t j = i - c * p;
            if (!std::equal(b.begin() + static_cast<std::ptrdiff_t>(j),
                            b.begin() + static_cast<std::ptrdiff_t>(j + p),
                            b.begin() + static_cast<std::ptrdiff_t>(j + p)))
                break;
            best[i] = std::min(best[i], best[j] + 2 + p);
        }
    }
    return best[n];
}

}  // namespace qf::format::testing
