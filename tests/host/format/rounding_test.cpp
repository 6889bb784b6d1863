// SPDX-License-Identifier: MIT
// Rounding in place agrees with lround on the values where a rounding goes
// wrong: halves, the largest double below a half, and values where adding
// one half would itself round.
#include <gtest/gtest.h>

#include <cmath>

#include "rounding.h"

namespace {

TEST(RoundedToNearest, AgreesWithLround) {
    const double cases[] = {0.0,
                            0.25,
                            0.49999999999999994,  // the largest double below 0.5
                            0.5,
                            1.5,
                            2.5,
                            2.4999999999999996,
                            1.0 / 3.0 * 3.0,
                            4503599627370495.5,  // 2^52 - 0.5: the largest half a double holds
                            4503599627370497.0,  // 2^52 + 1: x + 0.5 would round up to the next even
                            9007199254740993.0,
                            1e6 / 11811.0,  // a pixel size from a resolution
                            640 * (381.0 / 254.0),
                            65535.0};
    for (const double x : cases)
        EXPECT_EQ(qf::format::roundedToNearest(x), static_cast<std::uint64_t>(std::lround(x))) << x;
}

TEST(RoundedToNearest, EveryQuarterUpToAThousand) {
    for (int q = 0; q < 4000; ++q) {
        const double x = q / 4.0;
        ASSERT_EQ(qf::format::roundedToNearest(x), static_cast<std::uint64_t>(std::lround(x))) << x;
    }
}

}  // namespace
