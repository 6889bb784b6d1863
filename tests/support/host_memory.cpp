#include "support/host_memory.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "qf_img/platform.h"

#ifdef QF_GUARD_PAGES
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#define QF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QF_ASAN 1
#endif
#endif
#ifdef QF_ASAN
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace qftest {
namespace {

constexpr std::size_t kNever = SIZE_MAX;

#ifdef QF_GUARD_PAGES
// Guard-page blocks (fuzz and sanitizer builds). Each block is its own
// mapping and ends flush against a PROT_NONE page, so the first byte written
// or read past its end faults, with or without ASan. The slack before the
// block, in its first page, is poisoned for ASan (up to the 8-byte granule
// of the block's first byte). A freed block loses its
// pages and becomes inaccessible; it stays mapped that way for a while so
// that a late access through a stale address faults instead of landing in a
// newer block.
class GuardPages {
public:
    void* allocate(std::size_t size) {
        const std::size_t length = mappingLength(size);
        void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        char* guard = static_cast<char*>(base) + length - page();
        if (mprotect(guard, page(), PROT_NONE) != 0) {
            munmap(base, length);
            return nullptr;
        }
        char* block = guard - size;
#ifdef QF_ASAN
        ASAN_POISON_MEMORY_REGION(base, static_cast<std::size_t>(block - static_cast<char*>(base)));
#endif
        return block;
    }

    void release(void* block, std::size_t size) {
        const std::size_t length = mappingLength(size);
        char* base = static_cast<char*>(block) + size + page() - length;
        madvise(base, length, MADV_DONTNEED);
        mprotect(base, length, PROT_NONE);
        quarantine_.push_back({base, length});
        if (quarantine_.size() > kQuarantined) {
            const Mapping old = quarantine_.front();
            quarantine_.pop_front();
#ifdef QF_ASAN
            ASAN_UNPOISON_MEMORY_REGION(old.base, old.length);
#endif
            munmap(old.base, old.length);
        }
    }

private:
    static constexpr std::size_t kQuarantined = 256;
    struct Mapping {
        char* base;
        std::size_t length;
    };
    static std::size_t page() {
        static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        return size;
    }
    // Whole pages for the block, then the guard page.
    static std::size_t mappingLength(std::size_t size) {
        return (size + page() - 1) / page() * page() + page();
    }

    std::deque<Mapping> quarantine_;
};
#endif

struct Block {
    void* memory;
    std::uint32_t size;
    unsigned locks;
};

struct State {
    std::mutex mutex;
    std::map<SysHandle, Block> live;
    SysHandle next = 0x1000;
    MemoryCounts counts;
    std::size_t allocsBeforeFail = kNever;
    std::size_t locksBeforeFail = kNever;
    std::uint32_t largestBlock = UINT32_MAX;
#ifdef QF_GUARD_PAGES
    GuardPages pages;
#endif

    // A block of `size` bytes (at least one), or null.
    void* take(std::uint32_t size) {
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
    s.counts.sizes.push_back(size);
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
    if (it == s.live.end() || it->second.locks == 0) return -1;
    --it->second.locks;
    ++s.counts.unlocks;
    return 0;
}

extern "C" std::int32_t SYSNativeFree(SysHandle handle) {
    auto& s = qftest::state();
    std::lock_guard lock(s.mutex);
    const auto it = s.live.find(handle);
    if (it == s.live.end()) {
        ++s.counts.badFrees;
        return -1;
    }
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
    o.last = qftest::hostopt::Request{id, size != nullptr ? *size : 0, capacity};
    if (id != ScratchSizeOption || !o.readable) {
        if (value != nullptr) std::memcpy(value, o.fill, capacity < 16 ? capacity : 16);
        return -1;
    }
    std::memcpy(value, &o.kilobytes, sizeof o.kilobytes);
    if (size != nullptr) *size = sizeof o.kilobytes;
    return 0;
}

extern "C" std::int32_t UTSetGlobalOption(std::uint32_t, const void*, std::uint32_t) { return -1; }
extern "C" std::int32_t UTClearGlobalOption(std::uint32_t) { return -1; }
