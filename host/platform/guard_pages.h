// SPDX-License-Identifier: MIT
// Guard-page memory for fuzz and sanitizer builds (QF_GUARD_PAGES), shared
// by the platform stand-in and the tests' own memory calls.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "native_mutex.h"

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

namespace qf {

// Guard-page blocks (fuzz and sanitizer builds): every block is a mapping of
// its own whose last byte lies right before a PROT_NONE page, so an overrun
// faults even without ASan; ASan also sees the slack before the block as
// poisoned (up to the 8-byte granule of its first byte). Freed blocks drop
// their pages and turn inaccessible, and stay mapped so for a while, so that
// a stale address faults rather than reach a newer block.
class GuardPages {
public:
    constexpr GuardPages() = default;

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
        Mapping old{};
        {
            const NativeLock lock(mutex_);
            old = quarantine_[next_];
            quarantine_[next_] = Mapping{base, length};
            next_ = (next_ + 1) % kQuarantined;
        }
        if (old.base == nullptr) return;
#ifdef QF_ASAN
        ASAN_UNPOISON_MEMORY_REGION(old.base, old.length);
#endif
        munmap(old.base, old.length);
    }

private:
    static constexpr std::size_t kQuarantined = 256;
    struct Mapping {
        char* base;
        std::size_t length;
    };
    static std::size_t page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
    // Whole pages for the block, then the guard page.
    static std::size_t mappingLength(std::size_t size) {
        return (size + page() - 1) / page() * page() + page();
    }

    NativeMutex mutex_;
    // The last kQuarantined released mappings, the oldest at next_ once
    // the ring is full.
    Mapping quarantine_[kQuarantined] = {};
    std::size_t next_ = 0;
};

}  // namespace qf
