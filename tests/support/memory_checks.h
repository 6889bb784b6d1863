// SPDX-License-Identifier: MIT
// What a failed allocation or lock of one host block must leave, checked
// against the host memory's counts since its last reset.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/host_memory.h"

namespace qftest {

struct FailedTake {
    std::size_t allocs;                                // successful allocations
    std::size_t frees;                                 // successful frees
    std::size_t live;                                  // blocks live afterwards: as many as before
    std::optional<std::uint32_t> size = std::nullopt;  // the size asked for, when it matters
};

// One allocation call (of `size` bytes), the allocations and frees counted,
// no lock kept, no handle freed that was not live, nothing left held.
inline void expectNothingHeld(const FailedTake& expected) {
    const MemoryCounts m = hostmem::counts();
    if (expected.size)
        EXPECT_EQ(m.sizes, std::vector<std::uint32_t>{*expected.size});
    else
        EXPECT_EQ(m.sizes.size(), 1u);
    EXPECT_EQ(m.allocs, expected.allocs);
    EXPECT_EQ(m.locks, 0u);
    EXPECT_EQ(m.frees, expected.frees);
    EXPECT_EQ(m.badFrees, 0u);
    EXPECT_EQ(hostmem::liveBlocks(), expected.live);
}

}  // namespace qftest
