// SPDX-License-Identifier: MIT
// The test program's own host memory and option calls. Being defined in the
// executable, they take precedence over the platform libraries beside the
// module, so tests can count every block and make calls fail on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qf_img/records.h"

namespace qftest {

struct MemoryCounts {
    std::size_t allocs = 0;  // successful allocations
    std::size_t frees = 0;   // successful frees
    std::size_t locks = 0;
    std::size_t unlocks = 0;
    std::size_t badFrees = 0;          // frees of unknown or dead handles
    std::vector<std::uint32_t> sizes;  // size asked for by every allocation call
};

namespace hostmem {

void reset();  // forget counts, failures and the size limit (live blocks stay live)
MemoryCounts counts();
std::size_t liveBlocks();
bool isLive(SysHandle handle);
bool isLocked(SysHandle handle);
std::uint32_t blockSize(SysHandle handle);  // 0 when dead

// The next `n` allocation (lock) calls succeed, the one after fails.
void failAllocAfter(std::size_t n);
void failLockAfter(std::size_t n);
// Allocations of more than `size` bytes fail, as a host short of memory
// does (until reset()).
void refuseAbove(std::uint32_t size);

}  // namespace hostmem

namespace hostopt {

void reset();  // option 112 unreadable again, call count 0
void setScratchKilobytes(std::uint32_t kilobytes);
void setUnreadable(const unsigned char (&bufferFill)[16]);  // fails, but scribbles the buffer
std::size_t calls();
struct Request {
    std::uint32_t id, sizeIn, capacity;
};
std::optional<Request> lastRequest();

}  // namespace hostopt

}  // namespace qftest
