// SPDX-License-Identifier: MIT
#include "support/host_memory.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "qf_img/platform.h"

#ifdef QF_GUARD_PAGES
#include "host/platform/guard_pages.h"
#endif

namespace qftest {
namespace {

// Serves the host's memory and option calls from two process-wide states, each behind its own
// mutex, which the hostmem and hostopt functions set up and read. An allocation logs its size,
// passes the refusal checks, takes memory and enters it in the live map under a new handle; lock,
// unlock and free look the handle up there. Handles are map keys, not addresses, so a dead one is
// recognised instead of followed. A test arms its failures first, then runs the module, then reads
// the counts.
constexpr std::size_t kNever = SIZE_MAX;

struct Block {
    void* memory;
    std::uint32_t size;
    // Locks nest: a block locked twice needs two unlocks before isLocked turns false.
    unsigned locks;
};

struct State {
    std::mutex mutex;
    std::map<SysHandle, Block> live;
    // Starts above 0, which is the answer of a failed allocation. It only counts up, even across
    // reset(), so a stale handle does not come to mean a newer block.
    SysHandle next = 0x1000;
    MemoryCounts counts;
    std::size_t allocsBeforeFail = kNever;
    std::size_t locksBeforeFail = kNever;
    std::uint32_t largestBlock = UINT32_MAX;
#ifdef QF_GUARD_PAGES
    qf::GuardPages pages;
#endif

    // A block of `size` bytes (at least one), or null.
    void* take(std::uint32_t size) {
        // malloc(0) may return null, which would look like a failed allocation. The Block still
        // records size 0, so give() must make the same adjustment to release what was taken.
        const std::size_t bytes = size == 0 ? 1 : size;
#ifdef QF_GUARD_PAGES
        return pages.allocate(bytes);
#else
        return std::malloc(bytes);
#endif
    }
    void give(const Block& block) {
#ifdef QF_GUARD_PAGES
        pages.release(block.memory, block.size == 0 ? 1 : block.size);
#else
        std::free(block.memory);
#endif
    }

    // Counts one call against a budget and tells whether that call must fail. A budget of 2 goes
    // to 1, then 0, and the third call fails; the budget is then disarmed, so later calls succeed
    // again. The caller holds the mutex.
    bool fire(std::size_t& budget) {
        if (budget == kNever) return false;
        if (budget == 0) {
            budget = kNever;
            return true;
        }
        --budget;
        return false;
    }
};

State& state() {
    // Built on first use, so a call made during another file's static initialisation finds it
    // ready.
    static State s;
    return s;
}

struct OptionState {
    std::mutex mutex;
    bool readable = false;
    std::uint32_t kilobytes = 0;
    unsigned char fill[16] = {};
    std::size_t calls = 0;
    std::optional<hostopt::Request> last;
};

OptionState& options() {
    static OptionState s;
    return s;
}

}  // namespace

namespace hostmem {

void reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.counts = {};
    s.allocsBeforeFail = s.locksBeforeFail = kNever;
    s.largestBlock = UINT32_MAX;
}

MemoryCounts counts() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.counts;
}

std::size_t liveBlocks() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.live.size();
}

bool isLive(SysHandle handle) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.live.count(handle) != 0;
}

bool isLocked(SysHandle handle) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.live.find(handle);
    return it != s.live.end() && it->second.locks != 0;
}

std::uint32_t blockSize(SysHandle handle) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.live.find(handle);
    return it == s.live.end() ? 0 : it->second.size;
}

void failAllocAfter(std::size_t n) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.allocsBeforeFail = n;
}

void failLockAfter(std::size_t n) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.locksBeforeFail = n;
}

void refuseAbove(std::uint32_t size) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.largestBlock = size;
}

}  // namespace hostmem

namespace hostopt {

// The old kilobytes value stays, but it is not handed out until setScratchKilobytes stores a new
// one and makes the option readable.
void reset() {
    OptionState& o = options();
    std::lock_guard lock(o.mutex);
    o.readable = false;
    std::memset(o.fill, 0, sizeof o.fill);
    o.calls = 0;
    o.last.reset();
}

void setScratchKilobytes(std::uint32_t kilobytes) {
    OptionState& o = options();
    std::lock_guard lock(o.mutex);
    o.readable = true;
    o.kilobytes = kilobytes;
}

void setUnreadable(const unsigned char (&bufferFill)[16]) {
    OptionState& o = options();
    std::lock_guard lock(o.mutex);
    o.readable = false;
    std::memcpy(o.fill, bufferFill, sizeof o.fill);
}

std::size_t calls() {
    OptionState& o = options();
    std::lock_guard lock(o.mutex);
    return o.calls;
}

std::optional<Request> lastRequest() {
    OptionState& o = options();
    std::lock_guard lock(o.mutex);
    return o.last;
}

}  // namespace hostopt
}  // namespace qftest

extern "C" SysHandle SYSNativeAlloc(std::uint32_t size) {
    auto& s = qftest::state();
    std::lock_guard lock(s.mutex);
    // Logged before any refusal, so sizes also holds the failed calls, while allocs counts
    // successes alone.
    s.counts.sizes.push_back(size);
    // The budget is tried first, so a call refused for its size spends it too: after
    // failAllocAfter(1), an oversized call uses up the one pass and the next call fails whatever
    // its size.
    if (s.fire(s.allocsBeforeFail) || size > s.largestBlock) return 0;
    void* memory = s.take(size);
    if (memory == nullptr) return 0;
    std::memset(memory, 0xA5, size);  // never hand out zeroed memory
    const SysHandle handle = s.next++;
    s.live.emplace(handle, qftest::Block{memory, size, 0});
    ++s.counts.allocs;
    return handle;
}

extern "C" void* SYSNativeLock(SysHandle handle) {
    auto& s = qftest::state();
    std::lock_guard lock(s.mutex);
    // Checked before the lookup, so a lock on an unknown handle also spends the budget. Failed
    // locks do not show in counts.locks.
    if (s.fire(s.locksBeforeFail)) return nullptr;
    const auto it = s.live.find(handle);
    if (it == s.live.end()) return nullptr;
    ++it->second.locks;
    ++s.counts.locks;
    return it->second.memory;
}

extern "C" std::int32_t SYSNativeUnlock(SysHandle handle) {
    auto& s = qftest::state();
    std::lock_guard lock(s.mutex);
    const auto it = s.live.find(handle);
    // An unlock without a matching lock fails and is not counted, so the lock count cannot wrap
    // below 0.
    if (it == s.live.end() || it->second.locks == 0) return -1;
    --it->second.locks;
    ++s.counts.unlocks;
    return 0;
}

extern "C" std::int32_t SYSNativeFree(SysHandle handle) {
    auto& s = qftest::state();
    std::lock_guard lock(s.mutex);
    const auto it = s.live.find(handle);
    // Freed handles leave the map, so a second free ends here as a bad free and does not reach the
    // allocator.
    if (it == s.live.end()) {
        ++s.counts.badFrees;
        return -1;
    }
    // The memory goes back first, because erasing the entry ends the life of the Block that names
    // it.
    s.give(it->second);
    s.live.erase(it);
    ++s.counts.frees;
    return 0;
}

extern "C" std::int32_t UTGetGlobalOption(std::uint32_t id, void* value, std::uint32_t* size,
                                          std::uint32_t capacity) {
    auto& o = qftest::options();
    std::lock_guard lock(o.mutex);
    ++o.calls;
    // Recorded before the id is checked, so refused requests are seen too, and before *size is
    // overwritten, so sizeIn is the caller's own value.
    o.last = qftest::hostopt::Request{id, size != nullptr ? *size : 0, capacity};
    if (id != ScratchSizeOption || !o.readable) {
        // Copies no more than the caller's capacity: 4 gives the first 4 fill bytes, 64 gives all
        // 16. *size stays as it was.
        if (value != nullptr) std::memcpy(value, o.fill, capacity < 16 ? capacity : 16);
        return -1;
    }
    std::memcpy(value, &o.kilobytes, sizeof o.kilobytes);
    if (size != nullptr) *size = sizeof o.kilobytes;
    return 0;
}

// Neither call touches the option state, so hostopt::calls() counts reads alone.
extern "C" std::int32_t UTSetGlobalOption(std::uint32_t, const void*, std::uint32_t) { return -1; }
extern "C" std::int32_t UTClearGlobalOption(std::uint32_t) { return -1; }
